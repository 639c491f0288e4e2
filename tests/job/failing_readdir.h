#pragma once

#include <filesystem>

namespace tovrin::test {

// For as long as it lives, a reading of `folder` (each opendir's stream of it) fails with EIO
// once it has handed out `names` entries besides "." and "..": as a disk or a network share
// does part-way through a listing. Every other folder reads as it is. The test binary's own
// readdir stands in front of the C library's for this (failing_readdir.cpp).
class FailingFolderRead {
 public:
  FailingFolderRead(const std::filesystem::path& folder, int names);
  ~FailingFolderRead();
  FailingFolderRead(const FailingFolderRead&) = delete;
  FailingFolderRead& operator=(const FailingFolderRead&) = delete;

  // How many reads have failed so far: none would mean the C library's readdir was called
  // around this one.
  int failures() const;
};

}  // namespace tovrin::test
