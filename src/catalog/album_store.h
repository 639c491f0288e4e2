#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "core/download.h"
#include "core/result.h"

// What the album reads of a home's catalogue, and the thumbnails it records there: tables of
// the same file, read and written through the catalogue's own connection and transactions.
namespace tovrin::catalog {

// What became of the thumbnail of a file's state: made, or why none could be. The reasons the
// file gives (not an image, too large, damaged) last while it stays as it is; the others pass.
enum class ThumbnailState {
  none,  // not tried yet, or stopped first
  made,
  notAnImage,
  tooLarge,
  damaged,
  decoderFailed,  // it crashed, was killed or took too long
  cannotWrite,
  noDecoder,
  other,  // a word of another version of the program
};

// The state's word, as the catalogue keeps it and the decoder answers it ("made", "not an
// image", ...; empty for none), and the state of a word (other for one it does not know).
std::string_view wordOf(ThumbnailState state);
ThumbnailState thumbnailStateOf(std::string_view word);

struct AlbumFile {
  std::string name;                 // in the home's folder
  std::optional<MediaKind> kind{};  // none: found by name in an older backup
  std::string hash;
  ThumbnailState thumbnail = ThumbnailState::none;  // of this state of the file
  int width = 0;                                    // of the thumbnail made
  int height = 0;
};

// A post as the album shows it: what was listed, what became of it, and its files now.
struct AlbumPost {
  std::string id;
  std::int64_t createdAt = 0;  // milliseconds since 1970, UTC
  std::string title;
  std::int64_t position = 0;
  bool listed = true;
  bool hasMedia = false;
  PostOutcome outcome{};  // empty when the post was never tried
  std::vector<AlbumFile> files{};
};

// The album's side of an open catalogue, which must outlive it. Its writes join the
// catalogue's transaction, and are made durable by the catalogue's commit().
class AlbumStore {
 public:
  explicit AlbumStore(Catalog& catalog) : catalog_(catalog) {}

  // Every post, newest first (in list order within the same moment), with its current files.
  Result<std::vector<AlbumPost>> albumPosts() const;
  // Records the thumbnail of a file's state `sourceHash`: made at `width` x `height`, or why
  // it could not be.
  Status setThumbnail(const std::string& postID, const std::string& name,
                      const std::string& sourceHash, ThumbnailState result, int width, int height);

 private:
  Catalog& catalog_;
};

}  // namespace tovrin::catalog
