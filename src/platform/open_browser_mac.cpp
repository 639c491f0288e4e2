/*
 * Hands the folder or address to the macOS open command.
 */
#include "platform/open_browser.h"

namespace tovrin::platform {

bool showFolder(const std::string& url) {
  return startDetached({"/usr/bin/open", url});
}

}  // namespace tovrin::platform
