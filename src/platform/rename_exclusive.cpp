#include "platform/rename_exclusive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovrin::platform {

int renameByLink(const char* from, const char* to) {
  if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return errno;
  // Both names hold the file now: the new one stays whatever becomes of the old.
  (void)::unlink(from);
  return 0;
}

}  // namespace tovrin::platform
