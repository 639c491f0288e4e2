#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tovrin {

// A file's content hash, named by its algorithm so that a record written with one algorithm
// can still be checked once saved files are hashed with another.
struct ContentDigest {
  std::string algorithm;  // "xxh3-128" or "sha256"
  std::string hex;        // lower case, as xxh128sum and sha256sum print it

  bool operator==(const ContentDigest&) const = default;
};

// The algorithm saved files are hashed with. XXH3-128 rather than SHA-256: the hash runs in the
// pass that writes each file, and SHA-256 (about 1.6 GB/s on one core here) made a run of 2 GiB
// of large videos half as long again, where XXH3-128 (16 GB/s) costs it little; the hash guards
// against decay and mishaps, not against an attacker.
inline constexpr std::string_view kSavedFileHash = "xxh3-128";

// Hashes bytes given in pieces.
class ContentHasher {
 public:
  // Nothing when the algorithm is not one this program knows.
  static std::optional<ContentHasher> of(std::string_view algorithm);
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;
  ~ContentHasher();

  void update(std::string_view bytes);
  // The digest of everything given; the hasher is done with after it.
  ContentDigest finish();

 private:
  struct State;
  explicit ContentHasher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Hashes a whole file, read in large pieces, telling `onRead` (when given) of each piece's size.
// An error when it cannot be read (or the algorithm is unknown).
Result<ContentDigest> hashFile(const std::string& path, std::string_view algorithm,
                               const std::function<void(std::size_t bytes)>& onRead = {});

// The same for the file `name` of the folder open as `folderFd` (AT_FDCWD: the working
// directory's), which the errors name as `path`.
Result<ContentDigest> hashFileAt(int folderFd, const std::string& name, const std::string& path,
                                 std::string_view algorithm,
                                 const std::function<void(std::size_t bytes)>& onRead = {});

}  // namespace tovrin
