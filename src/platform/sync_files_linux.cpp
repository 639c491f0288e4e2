/*
 * Flushes a whole file system with one call and reads the kernel's boot identifier.
 */
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/sync_files.h"

namespace tovrin::platform {

Status syncFileSystem(int folderFd) {
  if (::syncfs(folderFd) != 0) return systemError("syncfs", errno);
  return {};
}

std::string bootID() {
  std::string id;
  // If the file cannot be opened, id stays empty.
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), id);
  return id;
}

}  // namespace tovrin::platform
