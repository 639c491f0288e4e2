#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/stop_token.h"

// A notice on the desktop, through the desktop's notification service: on Linux the
// org.freedesktop.Notifications service of the session bus. A notice that cannot be shown is an
// error value and nothing more: the caller's run goes on and ends as it would have.
namespace tovrin::notify {

struct DesktopNotice {
  std::string summary;
  std::string body;     // plain text, one line or more
  std::string homeID;   // the home a click opens the window on
  bool urgent = false;  // stays until the user sees it, where the desktop can do that
};

// Starts a command without waiting for it (see platform::startDetached); true when it started.
using Starter = std::function<bool(const std::vector<std::string>& argv)>;

struct NoticeOptions {
  // The bus; empty: the user's session bus, from $DBUS_SESSION_BUS_ADDRESS or else the socket
  // "bus" in $XDG_RUNTIME_DIR (as a systemd user service has it). No bus is ever started.
  std::string busAddress{};
  // For reaching the bus and for the service's answer, each.
  std::chrono::milliseconds answerLimit{2000};
  // How long the notice is shown, and a click on it waited for: a notice clicked later, once the
  // program has ended, is the desktop's to route (to the window program, by the notice's
  // desktop entry), and opens the window without the home.
  std::chrono::milliseconds clickWait{30000};
  Starter start{};   // empty: platform::startDetached
  StopToken stop{};  // ends the wait for a click, and nothing before it
};

// Shows the notice, then waits, up to clickWait, for it to be clicked or closed: a click starts
// the window on the home (windowCommand). An error when there is no bus, no notification
// service on it, no answer in time, or the window could not be started.
Status showNotice(const DesktopNotice& notice, const NoticeOptions& options = {});

// The window program, with the link that fills in the home: "tovrin:logout:<home ID>", the
// form the browser extension hands over without a login. It carries no cookie: a link's cookie
// never goes on a command line, which every user of the machine can read.
std::vector<std::string> windowCommand(const std::string& homeID);

}  // namespace tovrin::notify
