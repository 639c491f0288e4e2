#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tovrin::test {

// An ext4 file system mounted over a folder, on a loop device whose backing file lives on a
// tmpfs far smaller than the file system: writes are taken into the page cache at once and fail
// only when the kernel writes them back, as on a thinly provisioned disk that ran out of space.
// Only root with loop devices and mkfs.ext4 can make one; elsewhere mounted() is false, error()
// says why, and the test skips.
class FailingDisk {
 public:
  // The disk holds about `backingMiB` MiB before its writes start to fail.
  FailingDisk(const std::filesystem::path& folder, int backingMiB);
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  TempDir backing_;
  std::string device_;
  bool backingMounted_ = false;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tovrin::test
