/*
 * Reads the link Linux keeps to the running program's file.
 */
#include <unistd.h>

#include <climits>

#include "platform/executable_path.h"

namespace tovrin::platform {

std::string executablePath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink() truncates silently, so a completely filled buffer counts as failure.
  return n > 0 && static_cast<std::size_t>(n) < sizeof path
             ? std::string(path, static_cast<std::size_t>(n))
             : std::string();
}

}  // namespace tovrin::platform
