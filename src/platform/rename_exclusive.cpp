#include "platform/rename_exclusive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovrin::platform {

int renameByLink(int fromFolder, const char* from, int toFolder, const char* to) {
  if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return errno;
  // Both names hold the file now: the new one stays whatever becomes of the old.
  (void)::unlinkat(fromFolder, from, 0);
  return 0;
}

}  // namespace tovrin::platform
