// The notice on the desktop's notification service, stood in for on the test's own session bus:
// what the Notify call carries, what a click starts, and that a notice that cannot be shown is
// an error value and nothing more.

#include "notify/desktop_notice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "link/instance.h"
#include "link/link_messages.h"
#include "support/notification_standin.h"
#include "support/temp_dir.h"

namespace tovrin::notify {
namespace {

using namespace std::chrono_literals;

// What a click would have started, instead of the window.
class Started {
 public:
  Starter starter(bool starts = true) {
    return [this, starts](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex_);
      commands_.push_back(argv);
      return starts;
    };
  }
  std::vector<std::vector<std::string>> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_;
};

// Puts the variables back as they were when it goes.
class EnvironmentKept {
 public:
  explicit EnvironmentKept(std::vector<std::string> names) {
    for (std::string& name : names) {
      const char* value = std::getenv(name.c_str());
      kept_.emplace_back(std::move(name), value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentKept() {
    for (const auto& [name, value] : kept_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

class DesktopNoticeTest : public testing::Test {
 protected:
  void SetUp() override {
    auto address = test::privateBusAddress();
    if (!address) GTEST_SKIP() << "no private session bus: dbus-run-session is missing";
    bus_ = *address;
  }

  NoticeOptions options(std::chrono::milliseconds clickWait = 10min) {
    NoticeOptions o;
    o.busAddress = bus_;
    o.clickWait = clickWait;
    o.start = started_.starter();
    return o;
  }

  std::string bus_;
  Started started_;
};

struct CallCase {
  const char* name;
  DesktopNotice notice;
  std::vector<std::string> capabilities;
  std::string body;  // as the service gets it
  std::vector<std::string> actions;
  std::string urgency;
  std::int32_t expire;
};

void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.name;
}

class desktopNoticeCall : public DesktopNoticeTest, public testing::WithParamInterface<CallCase> {};

TEST_P(desktopNoticeCall, CarriesTheWordsTheActionAndTheHints) {
  const CallCase& c = GetParam();
  test::NotificationStandIn service(bus_, {c.capabilities, true});
  ASSERT_TRUE(service.owned());

  ASSERT_TRUE(showNotice(c.notice, options(20s)).ok());
  const std::vector<test::NotifyCall> calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  const test::NotifyCall& call = calls[0];
  EXPECT_EQ(call.appName, "Tovrin");
  EXPECT_EQ(call.replacesID, 0u);
  EXPECT_EQ(call.summary, c.notice.summary);
  EXPECT_EQ(call.body, c.body);
  EXPECT_EQ(call.actions, c.actions);
  EXPECT_EQ(call.hints, (std::map<std::string, std::string>{{"desktop-entry", "'tovrin'"},
                                                            {"urgency", c.urgency}}));
  EXPECT_EQ(call.expireTimeout, c.expire);
  EXPECT_TRUE(started_.commands().empty()) << "closed, not clicked";
}

const std::vector<std::string> kAll = {"body", "body-markup", "actions"};
const std::vector<std::string> kOpen = {"default", "열기"};

INSTANTIATE_TEST_SUITE_P(
    desktopNotice, desktopNoticeCall,
    testing::Values(
        CallCase{"Plain",
                 {"Tovrin: h 백업 실패", "연결할 수 없습니다", "h"},
                 kAll,
                 "연결할 수 없습니다",
                 kOpen,
                 "0x01",
                 20000},
        // A home ID or a reason is never read as markup by a service that reads it.
        CallCase{"MarkupIsEscaped",
                 {"Tovrin: <a&b>", "[<b>] a & b", "<a&b>"},
                 kAll,
                 "[&lt;b&gt;] a &amp; b",
                 kOpen,
                 "0x01",
                 20000},
        CallCase{"NoMarkupNoEscapes",
                 {"s", "[<b>] a & b", "h"},
                 {"body", "actions"},
                 "[<b>] a & b",
                 kOpen,
                 "0x01",
                 20000},
        // Service text may be anything: a D-Bus string must be UTF-8.
        CallCase{"TextNotUtf8IsMadeValid",
                 {"s",
                  "a\xff"
                  "b",
                  "h"},
                 {"body"},
                 "a\xEF\xBF\xBD"
                 "b",
                 {},
                 "0x01",
                 20000},
        CallCase{"AnUrgentNoticeStays", {"s", "b", "h", true}, kAll, "b", kOpen, "0x02", 0}));

// A service that shows no actions can give no click: the notice is shown and nothing waited
// for, or this test would wait out its ten minutes.
TEST_F(DesktopNoticeTest, AServiceWithoutActionsIsNotWaitedFor) {
  test::NotificationStandIn service(bus_, {{"body"}, false});
  ASSERT_TRUE(service.owned());
  ASSERT_TRUE(showNotice({"s", "b", "h"}, options()).ok());
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(DesktopNoticeTest, AClickStartsTheWindowOnTheHome) {
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "the window starts" : "the window cannot be started");
    Started started;
    test::NotificationStandIn service(bus_, {kAll, false});
    ASSERT_TRUE(service.owned());
    NoticeOptions o = options();
    o.start = started.starter(starts);
    auto shown = std::async(std::launch::async, [&o] {
      return showNotice({"s", "b", "홍길동:1"}, o);
    });
    ASSERT_TRUE(service.waitForCalls(1));
    service.click(1);
    const Status result = shown.get();
    EXPECT_EQ(result.ok(), starts);
    ASSERT_EQ(started.commands().size(), 1u);
    EXPECT_EQ(started.commands()[0], windowCommand("홍길동:1"));
  }
}

// The link fills in the home and carries no login; the window takes it as one link and reads
// the home back from it.
TEST(windowCommand, IsTheWindowWithALinkOfTheHomeAlone) {
  for (const std::string home : {"h", "홍길동", "a:b", "100%", "a b/c"}) {
    const std::vector<std::string> command = windowCommand(home);
    ASSERT_EQ(command.size(), 2u);
    EXPECT_TRUE(command[0] == "tovrin" || command[0].ends_with("/tovrin")) << command[0];
    EXPECT_EQ(link::readLaunchArgs({command[1]}).url, command[1]);
    EXPECT_EQ(link::cutFields(command[1]), (std::vector<std::string>{"tovrin", "logout", home}));
  }
}

TEST_F(DesktopNoticeTest, AStopEndsTheWaitForAClick) {
  test::NotificationStandIn service(bus_, {kAll, false});
  ASSERT_TRUE(service.owned());
  StopSource stop;
  NoticeOptions o = options();
  o.stop = stop.get_token();
  auto shown = std::async(std::launch::async, [&o] { return showNotice({"s", "b", "h"}, o); });
  ASSERT_TRUE(service.waitForCalls(1));
  stop.request_stop();
  EXPECT_TRUE(shown.get().ok());
  EXPECT_TRUE(started_.commands().empty());
}

// No notice can be shown: an error, and nothing started or waited for.
TEST_F(DesktopNoticeTest, WithoutTheServiceOrTheBusTheNoticeIsAnError) {
  test::TempDir empty;
  const std::string missing = "unix:path=" + (empty.path() / "bus").string();
  for (const std::string& address : {bus_, missing}) {
    SCOPED_TRACE(address);
    NoticeOptions o = options();
    o.busAddress = address;
    const Status shown = showNotice({"s", "b", "h"}, o);
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().kind, ErrorKind::network) << shown.error().message;
  }
  EXPECT_TRUE(started_.commands().empty());
}

// Without a bus address, the session's bus is the one of the environment, or the socket of the
// user's runtime folder; with neither there is none, and no bus is started for the notice.
TEST_F(DesktopNoticeTest, TheSessionBusComesFromTheEnvironment) {
  test::NotificationStandIn service(bus_, {kAll, true});
  ASSERT_TRUE(service.owned());
  NoticeOptions o = options();
  o.busAddress.clear();
  EXPECT_TRUE(showNotice({"s", "b", "h"}, o).ok());
  EXPECT_EQ(service.calls().size(), 1u);

  test::TempDir runtime;
  const EnvironmentKept kept({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  for (const char* address : {static_cast<const char*>(nullptr), "autolaunch:"}) {
    if (address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    const Status shown = showNotice({"s", "b", "h"}, o);
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().kind, ErrorKind::network);
  }
  // The private bus's socket, where a systemd user session keeps its bus.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string prefix = "unix:path=";
  ASSERT_TRUE(bus_.starts_with(prefix)) << bus_;
  const std::string socket = bus_.substr(prefix.size(), bus_.find(',') - prefix.size());
  std::filesystem::create_symlink(socket, runtime.path() / "bus");
  EXPECT_TRUE(showNotice({"s", "b", "h"}, o).ok());
  EXPECT_EQ(service.calls().size(), 2u);
}

}  // namespace
}  // namespace tovrin::notify
