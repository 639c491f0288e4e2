#include <stdio.h>

#include <cerrno>

#include "platform/rename_exclusive.h"

namespace tovrin::platform {

int renameExclusive(const char* from, const char* to) {
  if (::renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  // A volume that cannot refuse to replace in a rename (some network ones).
  if (errno == ENOTSUP || errno == EINVAL) return renameByLink(from, to);
  return errno;
}

}  // namespace tovrin::platform
