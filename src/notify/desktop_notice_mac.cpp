#include "notify/desktop_notice.h"

namespace tovrin::notify {

// The system's notification centre takes notices only from an application bundle with its own
// permission, which tovrin-cli, run by launchd, is not: there is no notice to show.
Status showNotice(const DesktopNotice&, const NoticeOptions&) {
  return Error{ErrorKind::input, "desktop notices are not available on this system"};
}

}  // namespace tovrin::notify
