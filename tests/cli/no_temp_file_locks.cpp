// Preloaded into tovrin-cli by a test: every lock on a temporary media file (".tovrin-*.part")
// fails with ENOLCK, as on NFS without its lock manager. Every other lock (the catalogue's) is
// the C library's.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Leaves the file named by TOVRIN_TEST_FAULT_MARK, so that the test knows the fault took place
// (a sanitizer's own interception could otherwise pass it by).
void markFault() {
  if (const char* mark = std::getenv("TOVRIN_TEST_FAULT_MARK")) {
    if (std::FILE* file = std::fopen(mark, "a")) std::fclose(file);
  }
}

bool isTemporaryFile(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  const std::size_t length = std::strlen(name);
  return std::strncmp(name, ".tovrin-", 8) == 0 && length > 5 &&
         std::strcmp(name + length - 5, ".part") == 0;
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if (isTemporaryFile(fd)) {
    markFault();
    errno = ENOLCK;
    return -1;
  }
  using Flock = int(int, int);
  static Flock* const real = reinterpret_cast<Flock*>(::dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}
