#pragma once

#include <filesystem>
#include <string>

namespace tovrin::test {

// A tmpfs of a chosen size mounted over a folder for as long as the object lives: a full disk or
// a read-only file system that a test can count on, whatever the machine's own disks are. Only
// root can mount; elsewhere mounted() is false, error() says why, and the test skips.
class ScratchMount {
 public:
  // `size` as tmpfs takes it: "256k", "1m".
  ScratchMount(const std::filesystem::path& folder, const std::string& size);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Mounted again, read-only, keeping what it holds; false, with error(), when that fails.
  bool makeReadOnly();

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tovrin::test
