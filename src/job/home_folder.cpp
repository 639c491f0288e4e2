#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"
#include "job/job.h"
#include "platform/desktop_folder.h"

namespace tovrin::job {
namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

Result<std::string> homeFolder(const std::string& homeID) {
  std::string home = homeDirectory();
  if (home.empty()) {
    return Error{ErrorKind::disk, "user: cannot find the current user's home directory"};
  }
  return homeFolderUnder(platform::desktopFolder(home) + "/tovrin/images", homeID);
}

std::string homeFolderUnder(const std::string& parent, const std::string& homeID) {
  std::string name = text::oneFileName(homeID);
  // "." or ".." would name the parent itself or the folder above it.
  if (name == "." || name == "..") name.replace(0, name.size(), name.size(), '_');
  return parent + "/" + name;
}

}  // namespace tovrin::job
