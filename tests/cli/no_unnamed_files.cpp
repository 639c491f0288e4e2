// Preloaded into tovrin-cli by a test: an unnamed file (O_TMPFILE) is refused with EOPNOTSUPP, as
// NFS and many shares refuse it, so that every body takes a temporary name. Every other open is
// the C library's.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

#include <cerrno>

extern "C" int openat(int folder, const char* path, int flags, ...) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  using OpenAt = int(int, const char*, int, ...);
  static OpenAt* const real = reinterpret_cast<OpenAt*>(::dlsym(RTLD_NEXT, "openat"));
  return real(folder, path, flags, mode);
}
