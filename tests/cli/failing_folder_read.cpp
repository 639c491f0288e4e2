// Preloaded into tovrin-cli by a test: a reading of the folder named by
// TOVRIN_TEST_FAILING_FOLDER fails with EIO once it has handed out one entry besides "." and
// "..", as a disk or a share failing part-way through a listing does. Every other folder reads
// as it is.

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex mutex;
DIR* stream = nullptr;  // the stream of the folder that has handed out its one entry
int handedOut = 0;

// Leaves the file named by TOVRIN_TEST_FAULT_MARK, so that the test knows the fault took place
// (a sanitizer's own interception could otherwise pass it by).
void markFault() {
  if (const char* mark = std::getenv("TOVRIN_TEST_FAULT_MARK")) {
    if (std::FILE* file = std::fopen(mark, "a")) std::fclose(file);
  }
}

bool isFailingFolder(DIR* dir) {
  const char* folder = std::getenv("TOVRIN_TEST_FAILING_FOLDER");
  struct stat failing {};
  struct stat read {};
  return folder && ::stat(folder, &failing) == 0 && ::fstat(::dirfd(dir), &read) == 0 &&
         failing.st_dev == read.st_dev && failing.st_ino == read.st_ino;
}

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent*(DIR*);
  static Readdir* const real = reinterpret_cast<Readdir*>(::dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  if (!entry || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
    return entry;
  }
  const int saved = errno;
  std::lock_guard lock(mutex);
  if (isFailingFolder(dir)) {
    if (stream != dir) {
      stream = dir;
      handedOut = 0;
    }
    if (++handedOut > 1) {
      markFault();
      errno = EIO;
      return nullptr;
    }
  }
  errno = saved;
  return entry;
}
