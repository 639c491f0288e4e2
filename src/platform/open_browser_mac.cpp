#include "platform/open_browser.h"

namespace tovrin::app {

bool showFolder(const std::string& url) {
  return startDetached({"open", url});
}

}  // namespace tovrin::app
