#include "platform/open_browser.h"

namespace tovrin::app {

bool openBrowser(const std::string& url) {
  return startDetached({"open", url});
}

}  // namespace tovrin::app
