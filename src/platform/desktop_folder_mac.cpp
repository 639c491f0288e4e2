/*
 * Appends a fixed folder name to the home directory, consulting no settings.
 */
#include "platform/desktop_folder.h"

namespace tovrin::platform {

std::string desktopFolder(const std::string& home) {
  return home + "/Desktop";
}

}  // namespace tovrin::platform
