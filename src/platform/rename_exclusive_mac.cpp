#include <stdio.h>

#include <cerrno>

#include "platform/rename_exclusive.h"

namespace tovrin::platform {

int renameExclusive(int fromFolder, const char* from, int toFolder, const char* to) {
  if (::renameatx_np(fromFolder, from, toFolder, to, RENAME_EXCL) == 0) return 0;
  // A volume that cannot refuse to replace in a rename (some network ones).
  if (errno == ENOTSUP || errno == EINVAL) return renameByLink(fromFolder, from, toFolder, to);
  return errno;
}

}  // namespace tovrin::platform
