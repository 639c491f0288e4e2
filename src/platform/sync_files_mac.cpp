#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace tovrin::platform
