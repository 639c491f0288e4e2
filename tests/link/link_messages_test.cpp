#include "link/link_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/capture.h"

namespace tovrin::link {
namespace {

using Events = std::vector<std::string>;

// The window's side of the listener: the reporter and what the window is told, recorded into
// one sequence. Both are called on the listener's thread.
struct Window final : analytics::Analytics, LinkObserver {
  Status event(const std::string& ec, const std::string& ea, const std::string& el) override {
    record("event:" + ec + "," + ea + "," + el);
    return {};
  }
  Status pageView() override {
    record("pageview");
    return {};
  }
  void loggedIn() override { record("loggedIn"); }
  void homeIDLinked(const std::string& homeID) override { record("entry:" + homeID); }

  void start(LinkQueue& messages, CookieStore& store) {
    listener.emplace(messages, store, *this, *this);
  }
  // Waits until the listener has finished with `count` messages, then stops it.
  void waitForMessages(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listener->handled() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(listener->handled(), count) << "the listener did not get to every message";
    listener.reset();
  }
  Events recorded() {
    std::lock_guard lock(mutex);
    return events;
  }

  void record(std::string what) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(what));
  }

  std::mutex mutex;
  Events events;
  std::optional<LinkListener> listener;
};

const std::string kSync = "event:logic,sync,";
const std::string kSyncHome = "event:logic,synchomeID,";
const std::string kLabel = "loggedIn";

struct MessageCase {
  const char* name;
  std::string message;
  std::string cookie;  // stored afterwards; the store holds "old" before
  Events events;       // reports and what the window is told, in order
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

class linksListenerMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(linksListenerMessages, StoresCookieAndTellsTheWindowInOrder) {
  const MessageCase& c = GetParam();
  LinkQueue messages;
  CookieStore store;
  store.set("old");
  Window window;

  test::StdoutCapture out;
  window.start(messages, store);
  messages.push(c.message);
  window.waitForMessages(1);
  std::string printed = out.finish();

  EXPECT_EQ(store.get(), c.cookie);
  EXPECT_EQ(window.recorded(), c.events);
  EXPECT_EQ(printed.find("SECRET"), std::string::npos) << "the cookie was printed";
}

INSTANTIATE_TEST_SUITE_P(
    linksListener, linksListenerMessages,
    testing::Values(
        MessageCase{"ThreeFields",
                    "tovrin:SECRET:home42",
                    "SECRET",
                    {kSync, kLabel, kSyncHome, "entry:home42"}},
        MessageCase{"TwoFields", "tovrin:SECRET", "SECRET", {kSync, kLabel}},
        MessageCase{
            "LogoutWithHomeID", "tovrin:logout:home42", "logout", {kSyncHome, "entry:home42"}},
        MessageCase{"OnlyTheExactWordLogsOut", "tovrin:Logout", "Logout", {kSync, kLabel}},
        MessageCase{
            "EmptyCookie", "tovrin::home42", "", {kSync, kLabel, kSyncHome, "entry:home42"}},
        MessageCase{"TrailingColonEmptiesEntry",
                    "tovrin:SECRET:",
                    "SECRET",
                    {kSync, kLabel, kSyncHome, "entry:"}},
        MessageCase{"SchemeSlashes", "tovrin://SECRET", "//SECRET", {kSync, kLabel}},
        MessageCase{"FieldsAfterTheThirdDropped",
                    "tovrin:SECRET:home42:x:y",
                    "SECRET",
                    {kSync, kLabel, kSyncHome, "entry:home42"}},
        MessageCase{"NoColonChangesNothing", "tovrin-SECRET", "old", {}},
        MessageCase{"EmptyMessageChangesNothing", "", "old", {}},
        MessageCase{"UnicodeKeptAsIs",
                    "tovrin:%EC%BF%A0:집",
                    "%EC%BF%A0",
                    {kSync, kLabel, kSyncHome, "entry:집"}}),
    [](const testing::TestParamInfo<MessageCase>& p) { return p.param.name; });

TEST(linksListener, CutsAtEveryColon) {
  EXPECT_EQ(cutFields(""), (std::vector<std::string>{""}));
  EXPECT_EQ(cutFields("a"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(cutFields("a::b:"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(cutFields(":"), (std::vector<std::string>{"", ""}));
}

TEST(linksListener, HandleLinkURLCopiesAndTakesNullAsEmpty) {
  while (linkQueue.tryPop()) {
  }
  char text[] = "tovrin:a:b";
  handleLinkURL(text);
  text[7] = 'X';
  handleLinkURL(nullptr);
  EXPECT_EQ(linkQueue.tryPop(), std::optional<std::string>("tovrin:a:b"));
  EXPECT_EQ(linkQueue.tryPop(), std::optional<std::string>(""));
  EXPECT_EQ(linkQueue.tryPop(), std::nullopt);
}

// Links that arrive while the window is still being built: handleLinkURL must return at once (the
// listener is not there yet to take anything), and the listener gets both, in order.
TEST(linksListener, MessagesBeforeStartArriveInOrder) {
  while (linkQueue.tryPop()) {
  }
  handleLinkURL("tovrin:first:h1");
  handleLinkURL("tovrin:second:h2");
  Window window;
  window.start(linkQueue, cookie);
  window.waitForMessages(2);
  EXPECT_EQ(window.recorded(),
            (Events{kSync, kLabel, kSyncHome, "entry:h1", kSync, kLabel, kSyncHome, "entry:h2"}));
  EXPECT_EQ(cookie.get(), "second");
}

// A listener waiting on an empty queue stops when it goes, and takes nothing afterwards.
TEST(linksListener, StopsWhileWaiting) {
  LinkQueue messages;
  CookieStore store;
  Window window;
  window.start(messages, store);
  window.listener.reset();
  messages.push("tovrin:late:h");
  EXPECT_EQ(messages.tryPop(), std::optional<std::string>("tovrin:late:h"));
  EXPECT_EQ(store.get(), "");
  EXPECT_TRUE(window.recorded().empty());
}

}  // namespace
}  // namespace tovrin::link
