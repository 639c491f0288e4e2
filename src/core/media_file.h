#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content_hash.h"
#include "http.h"
#include "result.h"

namespace tovrin {

// The folder a medium or a sidecar is saved in. A run holds its home's folder open and names
// every file relative to it, so that all of them land in the folder it began in even when the
// path comes to name another one part-way (the folder moved away and a new one made under its
// name). With AT_FDCWD the folder is found by its path, call by call.
struct SaveFolder {
  int fd = AT_FDCWD;
  std::string path;  // ends with "/" (or is empty, for the working directory): what others read

  // The name of the folder's file `name` as the calls relative to `fd` take it.
  std::string at(std::string_view name) const {
    return fd == AT_FDCWD ? path + std::string(name) : std::string(name);
  }
  // Its path, as the messages and the events name it.
  std::string shown(std::string_view name) const { return path + std::string(name); }
};

// Where a folder's earlier files are kept, in it: "<folder>/.tovrin/versions/".
inline constexpr std::string_view kVersionsFolder = ".tovrin/versions/";

// An earlier file of a medium that a commit moved out of its way.
struct KeptVersion {
  std::string name;     // where it stood, in the folder
  std::string version;  // where it is now, in the folder (under kVersionsFolder)
  std::uint64_t bytes = 0;
  ContentDigest digest{};  // kSavedFileHash
};

// Where a committed body ended up.
struct Placed {
  std::string name;  // in the folder: the committed name, or the earlier file's that held it
  // The same bytes were there already, under `name`: they were written again in their place,
  // and no version was kept.
  bool unchanged = false;
  std::vector<KeptVersion> kept{};
};

// Receives a media body straight into a file beside its final place, unnamed where the file
// system allows (a temporary name elsewhere), and names it only when the body is whole, so
// memory stays flat whatever the file size and a failed or interrupted download never leaves a
// partial file under the final name.
// Answers other than 200 are not written at all.
class MediaFile final : public http::BodySink {
 public:
  explicit MediaFile(SaveFolder folder) : folder_(std::move(folder)) {}
  explicit MediaFile(std::string folderPath)
      : MediaFile(SaveFolder{AT_FDCWD, std::move(folderPath)}) {}
  ~MediaFile() override;
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  Status begin(const http::ResponseHead& head) override;
  Status write(std::string_view bytes) override;
  Status finish() override;

  // True when the answer was a 200 and its body is waiting to be committed.
  bool receiving() const { return fd_ >= 0; }
  // The body of a 200 goes to the folder's part file `name` (see partFileName), emptied first,
  // rather than to a temporary file of its own, and stays there when it is not committed: a later
  // transfer goes on from it.
  void keepPartAs(std::string name) { partName_ = std::move(name); }
  // Goes on with the kept part `name`, whose first `kept` bytes stand: the body that follows is
  // appended to them, and the hash starts from them, read once.
  Status resumePart(const std::string& name, std::uint64_t kept);
  // The body is whole only at `bytes`: a commit of any other length fails, and the part goes.
  void expectBytes(std::uint64_t bytes) { expected_ = bytes; }
  // Removes the part: what it holds can never be gone on from.
  void dropPart();
  // Whether the body goes to a part (and it has not been dropped).
  bool holdsPart() const { return !partName_.empty(); }
  // The bytes of the file so far, a kept part's included.
  std::uint64_t bytes() const { return written_ + batched_; }
  // Moves the whole body to the folder's file `name`, with its modification time set first to
  // `modifiedAtMillis` (milliseconds since 1970) when given. It never takes the place of another
  // file: one that stands under the name, or under `earlier` (the name the medium had before,
  // when not this one), and holds other bytes is first moved under kVersionsFolder; one that
  // holds the same bytes is replaced by them, keeping no version. An empty file under the name,
  // which holds nothing to keep, gives way.
  Result<Placed> commit(const std::string& name, std::optional<std::int64_t> modifiedAtMillis = {},
                        const std::string& earlier = {});
  // The content hash of the committed body (kSavedFileHash), taken as it was written.
  const ContentDigest& digest() const { return digest_; }

 private:
  void discard();
  // Opens the part `name` with its first `kept` bytes standing, and the rest cut off.
  Status openPart(const std::string& name, std::uint64_t kept);
  // Moves the file `name` of the folder to a name of its own under kVersionsFolder, filling in
  // `kept`'s names.
  Status keepAside(const std::string& name, KeptVersion& kept);
  // The steps of commit(): the versions it kept aside put back, for a body not saved; the body
  // renamed over the same bytes; whatever stands under a name made way for.
  void putBack(const Placed& placed);
  Error failCommit(Error error, const Placed& placed);
  Result<Placed> replaceSame(const std::string& at, Placed placed);
  Status clearPlace(const std::string& name, std::uint64_t bytes, bool taking, Placed& placed,
                    bool& same);
  Status nameUnnamed();
  // Writes `first` and then `second`, hashed in that order, in as few calls as the system takes.
  Status writeOut(std::string_view first, std::string_view second);
  Status flush();
  // Starts the write-back of what has been written and not yet sent on its way.
  void startWriteBack();

  SaveFolder folder_;
  std::string tempName_;  // in the folder; empty while unnamed_
  bool unnamed_ = false;  // the body's file has no name yet (O_TMPFILE)
  int fd_ = -1;
  // The small pieces of a body (TLS hands over 16 KiB at most) are gathered here and written in
  // large calls.
  std::unique_ptr<char[]> batch_;
  std::size_t batched_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t writtenBack_ = 0;
  std::optional<ContentHasher> hasher_;
  ContentDigest digest_;
  std::string partName_;    // empty: the body goes to a temporary file of its own
  bool keepsPart_ = false;  // the open file is a part, kept when the body is not committed
  std::optional<std::uint64_t> expected_;
};

// Writes `bytes` to the folder's file `name` whole or not at all: into a temporary file beside it,
// with its modification time set to `modifiedAtMillis` when given, then renamed over whatever stood
// there. For small files written at once (sidecars): the temporary file lives for one write, so
// it goes without the lock that MediaFile holds for a body that arrives over minutes.
Status writeWholeFile(const SaveFolder& folder, const std::string& name, std::string_view bytes,
                      std::optional<std::int64_t> modifiedAtMillis = {});
// The same in the folder found by its path, `folderPath` (ending with "/").
Status writeWholeFile(const std::string& folderPath, const std::string& name,
                      std::string_view bytes, std::optional<std::int64_t> modifiedAtMillis = {});

// Whether `name` is one that a temporary file of MediaFile takes, a kept part's (partFileName)
// included. No saved file's name ever is.
bool isTemporaryName(std::string_view name);

// How long a kept part waits for a run to go on from it.
inline constexpr std::int64_t kPartKeptForSeconds = 7 * 24 * 60 * 60;

// Removes the temporary files in the folder that no process is writing any more: those left
// by a run that was killed, or cut off by a logout or a power loss. A file that a running
// process still writes is locked and stays. On a file system without locks, a file is removed
// only once it has gone unchanged for ten minutes and the process its name names is not
// running here, or for a day. A kept part (partFileName) stays for a later run to go on from,
// until it has gone unchanged for a week (kPartKeptForSeconds).
void removeAbandonedTempFiles(const SaveFolder& folder);
// The same in the folder found by its path, `folderPath` (ending with "/").
void removeAbandonedTempFiles(const std::string& folderPath);

// How temporary files are locked: flock(2). A test sets another function to stand for a file
// system that refuses locks (failing with ENOLCK or EOPNOTSUPP); null sets flock again.
using TempFileLock = int (*)(int fd, int operation);
void setTempFileLockForTesting(TempFileLock lock);
// Whether a body may go to an unnamed file (O_TMPFILE) where the file system allows one; a test
// sets false to stand for one that refuses it, so that the body takes a temporary name.
void setUnnamedFilesForTesting(bool allowed);

// "HOME-YYYYMMDD-HHMMSS-ID.EXT" in local time, each part with "/" made "_" so that the file
// always lands directly in its folder. A part holding NUL is an error.
Result<std::string> mediaFileName(const std::string& homeID, std::int64_t createdAt,
                                  const std::string& id, const std::string& extension);

// `plain`, a name of mediaFileName, told apart from another post's file of the same name: "-"
// and eight hexadecimal digits of a hash of `postID` go before its extension, the same for the
// same post on every system. A later `round` gives another such name, for the rare post whose
// first one is taken too.
std::string distinctName(std::string_view plain, std::string_view postID, unsigned round = 0);

// The text after the last "." (all of it when there is none).
std::string_view afterLastDot(std::string_view text);

// The first capture of `var playData_HURL\s=\s"(.+)";` in a detail page: the group runs, within
// one line, up to the last `";`. Empty when the page has none.
std::string findVideoAddress(std::string_view page);

}  // namespace tovrin
