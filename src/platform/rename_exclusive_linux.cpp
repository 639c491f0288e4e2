#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/rename_exclusive.h"

namespace tovrin::platform {

int renameExclusive(int fromFolder, const char* from, int toFolder, const char* to) {
  if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: a file system that cannot refuse to replace in a rename (some network and FUSE
  // ones); ENOSYS: a kernel older than the call.
  if (errno == EINVAL || errno == ENOSYS) return renameByLink(fromFolder, from, toFolder, to);
  return errno;
}

}  // namespace tovrin::platform
