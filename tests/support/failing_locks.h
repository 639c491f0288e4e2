#pragma once

#include <atomic>
#include <cerrno>

#include "core/media_file.h"

namespace tovrin::test {

// For as long as it lives, every body goes to a file under a temporary name, as on a file
// system that refuses unnamed files (O_TMPFILE): the locks and the clean-up of those names are
// at work.
class NamedTempFiles {
 public:
  NamedTempFiles() { setUnnamedFilesForTesting(false); }
  ~NamedTempFiles() { setUnnamedFilesForTesting(true); }
  NamedTempFiles(const NamedTempFiles&) = delete;
  NamedTempFiles& operator=(const NamedTempFiles&) = delete;
};

// For as long as it lives, every lock on a temporary file fails with `err`, from any thread: as
// on a file system that keeps no locks (ENOLCK, EOPNOTSUPP), or one whose lock breaks (EIO).
// Such a file system (NFS, SMB) holds no unnamed files either, so every body takes a name.
class FailingLocks {
 public:
  explicit FailingLocks(int err) {
    error().store(err);
    setTempFileLockForTesting(&fail);
  }
  ~FailingLocks() { setTempFileLockForTesting(nullptr); }
  FailingLocks(const FailingLocks&) = delete;
  FailingLocks& operator=(const FailingLocks&) = delete;

 private:
  NamedTempFiles named_;
  static std::atomic<int>& error() {
    static std::atomic<int> err{0};
    return err;
  }
  static int fail(int, int) {
    errno = error().load();
    return -1;
  }
};

}  // namespace tovrin::test
