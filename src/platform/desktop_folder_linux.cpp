/*
 * Finds the desktop folder by passing the text of user-dirs.dirs to parseDesktopDir, with a fixed
 * fallback.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/desktop_folder.h"

namespace tovrin::platform {

std::string desktopFolder(const std::string& home) {
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored, just as an unset or empty one is.
  if (const char* set = std::getenv("XDG_CONFIG_HOME"); set && set[0] == '/') {
    config = set;
  } else {
    config = home + "/.config";
  }
  std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (auto desktop = parseDesktopDir(text.str(), home)) return *desktop;
  }
  return home + "/Desktop";
}

}  // namespace tovrin::platform
