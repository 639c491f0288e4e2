#include "support/scratch_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tovrin::test {

ScratchMount::ScratchMount(const std::filesystem::path& folder, const std::string& size)
    : folder_(folder.string()) {
  const std::string options = "size=" + size;
  mounted_ = ::mount("tovrin-test", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

ScratchMount::~ScratchMount() {
  // Detached, so that a file a failed test left open cannot keep it mounted.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool ScratchMount::makeReadOnly() {
  if (!mounted_) return false;
  if (::mount("tovrin-test", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "") == 0) {
    return true;
  }
  error_ = std::strerror(errno);
  return false;
}

}  // namespace tovrin::test
