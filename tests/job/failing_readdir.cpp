#include "failing_readdir.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace tovrin::test {
namespace {

struct Fault {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  int names = 0;
  std::map<DIR*, int> handedOut;  // per stream of the folder
  int failures = 0;
};

std::mutex faultMutex;
Fault fault;

template <class F>
F* next(const char* name) {
  static F* const real = reinterpret_cast<F*>(::dlsym(RTLD_NEXT, name));
  return real;
}

}  // namespace

FailingFolderRead::FailingFolderRead(const std::filesystem::path& folder, int names) {
  struct stat st {};
  ::stat(folder.c_str(), &st);
  std::lock_guard lock(faultMutex);
  fault = {true, st.st_dev, st.st_ino, names, {}};
}

int FailingFolderRead::failures() const {
  std::lock_guard lock(faultMutex);
  return fault.failures;
}

FailingFolderRead::~FailingFolderRead() {
  std::lock_guard lock(faultMutex);
  fault = {};
}

}  // namespace tovrin::test

using tovrin::test::fault;
using tovrin::test::faultMutex;

// Both C++ libraries list a folder with readdir: this one, found before the C library's, hands
// each call on, and fails the reading of the folder set by FailingFolderRead.
extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent*(DIR*);
  dirent* entry = tovrin::test::next<Readdir>("readdir")(dir);
  if (!entry || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
    return entry;
  }
  const int saved = errno;
  std::lock_guard lock(faultMutex);
  struct stat st {};
  if (fault.armed && ::fstat(::dirfd(dir), &st) == 0 && st.st_dev == fault.device &&
      st.st_ino == fault.inode && ++fault.handedOut[dir] > fault.names) {
    ++fault.failures;
    errno = EIO;
    return nullptr;
  }
  errno = saved;
  return entry;
}

extern "C" int closedir(DIR* dir) {
  {
    std::lock_guard lock(faultMutex);
    fault.handedOut.erase(dir);
  }
  using Closedir = int(DIR*);
  return tovrin::test::next<Closedir>("closedir")(dir);
}
