#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.h"
#include "media_file.h"

// A large medium whose transfer broke off is not fetched again from its first byte: what arrived
// stays in a part file of its own in the folder, with a record of what it is a part of, and the
// next attempt asks only for the rest.
namespace tovrin {

enum class MediaKind;  // download.h

// What a kept part is a part of. The offset is not recorded: it is the part's size on the disk,
// which is what a killed process leaves, whatever it was told.
struct PartialRecord {
  std::string postID;
  MediaKind kind{};
  std::string address;       // what was asked for
  std::string validator;     // the answer's ETag, else its Last-Modified
  std::uint64_t length = 0;  // the whole file's, as announced
  std::string partName;      // in the folder (partFileName)
};

// Where the records of kept parts live: the home's catalogue. Called by the downloading workers,
// several at once.
class PartialTransfers {
 public:
  virtual ~PartialTransfers() = default;
  // Records (or replaces) the part of the post's medium, durably: a process killed right after
  // still finds it. False when it could not be recorded: the part is then not kept.
  virtual bool keep(const PartialRecord& record) = 0;
  virtual std::optional<PartialRecord> find(const std::string& postID, MediaKind kind) = 0;
  virtual void forget(const std::string& postID, MediaKind kind) = 0;
  virtual std::vector<PartialRecord> all() = 0;
};

// Photos at most this long are fetched whole again: a lost transfer of one costs little.
inline constexpr std::uint64_t kResumablePhotoBytes = 8u << 20;

// ".tovrin-part-" and sixteen hexadecimal digits of a hash of the post and the kind, ".part": the
// same name on every run, so that a later one finds the part it is to go on from.
std::string partFileName(const std::string& postID, MediaKind kind);
// Whether `name` is one of partFileName. isTemporaryName holds for it too.
bool isPartFileName(std::string_view name);

// The bytes of the folder's part `name` on the disk; nothing when it is not there.
std::optional<std::uint64_t> keptBytes(const SaveFolder& folder, const std::string& name);
void removePart(const SaveFolder& folder, const std::string& name);

// What an answer says of the bytes it holds: its validator (see PartialRecord) and, for a 206,
// its Content-Range "bytes FIRST-LAST/TOTAL".
std::string validatorOf(const http::ResponseHead& head);
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
std::optional<ContentRange> contentRangeOf(const http::ResponseHead& head);
// Whether the body is sent encoded (gzip): then its bytes are not the file's as they stand.
bool isEncoded(const http::ResponseHead& head);
// The announced length of a 200's body as it lands on the disk: its Content-Length when the body
// is not encoded (a gzip body is longer once decoded); nothing when not known.
std::optional<std::uint64_t> announcedLength(const http::ResponseHead& head);

}  // namespace tovrin
