#include <unistd.h>

#include <cerrno>

#include "platform/sync_files.h"

namespace tovrin::platform {

Status syncFileSystem(int folderFd) {
  if (::syncfs(folderFd) != 0) return systemError("syncfs", errno);
  return {};
}

}  // namespace tovrin::platform
