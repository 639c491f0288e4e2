/*
 * Works out where a home's images are kept on disk and removes such a folder again when it holds
 * nothing but catalogue files. The path is built in steps: the user's home directory, the desktop
 * folder derived from it, a fixed subfolder, then one folder name made from the home's ID. A
 * missing home directory travels up as an error; nothing here creates a folder.
 */
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "job/job.h"
#include "platform/desktop_folder.h"

namespace tovrin::job {
namespace {

std::string homeDirectory() {
  // A HOME that is set but empty counts as unset, and the password database is asked instead.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also returns 0, with `found` left null, so both are tested. The
  // strings of `pw` lie in `buf`; returning a std::string copies the path before `buf` goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

Result<std::string> homesFolder() {
  std::string home = homeDirectory();
  if (home.empty()) {
    return Error{ErrorKind::disk, "user: cannot find the current user's home directory"};
  }
  return platform::desktopFolder(home) + "/tovrin/images";
}

Result<std::string> homeFolder(const std::string& homeID) {
  auto homes = homesFolder();
  if (!homes) return homes.error();
  return homeFolderUnder(homes.value(), homeID);
}

void removeFolderOfUnknownHome(const std::string& folder) {
  static constexpr std::string_view kCatalogueFiles[] = {"catalog.sqlite", "catalog.sqlite-wal",
                                                         "catalog.sqlite-shm",
                                                         "catalog.sqlite-journal", "lock"};
  const auto names = [](const std::string& path) {
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") found.emplace_back(name);
      }
      ::closedir(dir);
    }
    return found;
  };
  // Nothing but the catalogue's folder, and in it nothing but the catalogue's own files:
  // anything else keeps the folder, and the catalogue with it.
  for (const std::string& name : names(folder)) {
    if (name != ".tovrin") return;
  }
  const std::string own = folder + "/.tovrin";
  // The whole list is checked before the first unlink, so a foreign file leaves the catalogue
  // complete.
  const std::vector<std::string> files = names(own);
  for (const std::string& name : files) {
    if (std::find(std::begin(kCatalogueFiles), std::end(kCatalogueFiles), name) ==
        std::end(kCatalogueFiles)) {
      return;
    }
  }
  // Contents go first, then the inner folder, then the outer: rmdir takes only empty folders.
  // Failures are ignored.
  for (const std::string& name : files) ::unlink((own + "/" + name).c_str());
  ::rmdir(own.c_str());
  ::rmdir(folder.c_str());
}

std::string homeFolderUnder(const std::string& parent, const std::string& homeID) {
  std::string name = text::oneFileName(homeID);
  // "." or ".." would name the parent itself or the folder above it.
  if (name == "." || name == "..") name.replace(0, name.size(), name.size(), '_');
  // An ID that comes out as ".." ends as parent + "/__", one underscore for each dot.
  return parent + "/" + name;
}

}  // namespace tovrin::job
