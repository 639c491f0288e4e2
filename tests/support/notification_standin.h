#pragma once

// A stand-in for the desktop's notification service on the test's private session bus: it owns
// org.freedesktop.Notifications, records every Notify call, and emits the signals of a click or
// a close when the test asks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

// The bus of this test program alone: the address dbus-run-session started it at, as
// tests/support/private_bus.sh hands it over; none when the program runs without one (then the
// test skips: it never talks to the machine's real session bus).
std::optional<std::string> privateBusAddress();

struct NotifyCall {
  std::string appName;
  std::uint32_t replacesID = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // each value as GVariant prints it ("'tovrin'")
  std::int32_t expireTimeout = 0;
};

class NotificationStandIn {
 public:
  struct Options {
    std::vector<std::string> capabilities{"body", "body-markup", "actions"};
    // Each notice is closed (NotificationClosed, as expired) right after its Notify is
    // answered, so that the sender's wait for a click ends.
    bool closeAtOnce = true;
  };
  // Owns the name on the bus at `address`, and returns once it does.
  NotificationStandIn(const std::string& address, Options options);
  ~NotificationStandIn();
  NotificationStandIn(const NotificationStandIn&) = delete;
  NotificationStandIn& operator=(const NotificationStandIn&) = delete;

  bool owned() const;  // the name was taken
  std::vector<NotifyCall> calls() const;
  // Waits, with a deadline, for `count` calls.
  bool waitForCalls(std::size_t count) const;
  // The signals of notice `id`: its default action invoked, or it closed.
  void click(std::uint32_t id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrin::test
