/*
 * Asks the dynamic loader for the program's path, then resolves links in it.
 */
#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/executable_path.h"

namespace tovrin::platform {

std::string executablePath() {
  char path[PATH_MAX];
  std::uint32_t size = sizeof path;
  if (_NSGetExecutablePath(path, &size) != 0) return {};
  char resolved[PATH_MAX];
  // If resolving fails, the loader's path is returned unresolved.
  return ::realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

}  // namespace tovrin::platform
