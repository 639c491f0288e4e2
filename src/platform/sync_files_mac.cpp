#include <fcntl.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sync_files.h"

namespace tovrin::platform {

// macOS has no syncfs; F_FULLFSYNC on any file of the volume asks the drive itself to write
// out its cache, after sync() has handed it every dirty buffer.
Status syncFileSystem(int folderFd) {
  ::sync();
  if (::fcntl(folderFd, F_FULLFSYNC) != 0 && errno != ENOTSUP) {
    return systemError("F_FULLFSYNC", errno);
  }
  return {};
}

std::string bootID() {
  char id[64] = {};
  std::size_t size = sizeof id - 1;
  if (::sysctlbyname("kern.bootsessionuuid", id, &size, nullptr, 0) != 0) return {};
  return std::string(id, ::strnlen(id, sizeof id));
}

}  // namespace tovrin::platform
