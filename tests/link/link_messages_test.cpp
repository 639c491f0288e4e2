#include "link/link_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/capture.h"

namespace tovrin::app {
namespace {

using test::RecordingQueue;
using test::RecordingText;
using Events = std::vector<std::string>;

// Writes each usage report into the same sequence as the control changes.
class RecordingAnalytics final : public analytics::Analytics {
 public:
  explicit RecordingAnalytics(Events& events) : events_(events) {}
  Status event(const std::string& ec, const std::string& ea, const std::string& el) override {
    events_.push_back("event:" + ec + "," + ea + "," + el);
    return {};
  }
  Status pageView() override {
    events_.push_back("pageview");
    return {};
  }

 private:
  Events& events_;
};

const std::string kSync = "event:logic,sync,";
const std::string kSyncHome = "event:logic,synchomeID,";
const std::string kLabel = "label:" + std::string(kLoggedInText);

// The window's side of the listener: the GUI-thread queue, two controls and the reporter, all
// recording into one sequence.
struct Window {
  Events events;
  RecordingAnalytics reporter{events};
  RecordingText label{events, "label"};
  RecordingText entry{events, "entry"};
  RecordingQueue gui;
  std::optional<LinkListener> listener;

  void start(LinkQueue& messages, CookieStore& store) {
    listener.emplace(messages, store, reporter, gui, label, entry);
  }
  // Waits until the listener has finished with `count` messages, stops it, then runs what it
  // queued: the queued work must stand on its own once the listener is gone.
  void finish(std::size_t count) {
    ASSERT_TRUE(gui.drainUntil([&] { return listener->handled() >= count; }));
    listener.reset();
    gui.drain();
  }
};

struct MessageCase {
  const char* name;
  std::string message;
  std::string cookie;    // stored afterwards; the store holds "old" before
  Events events;         // reports and control changes, in order
  std::size_t closures;  // queued onto the GUI thread
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

class linksListenerMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(linksListenerMessages, StoresCookieAndQueuesChangesInOrder) {
  const MessageCase& c = GetParam();
  LinkQueue messages;
  CookieStore store;
  store.set("old");
  Window window;

  test::StdoutCapture out;
  window.start(messages, store);
  messages.push(c.message);
  window.finish(1);
  std::string printed = out.finish();

  EXPECT_EQ(store.get(), c.cookie);
  EXPECT_EQ(window.events, c.events);
  EXPECT_EQ(window.gui.posted(), c.closures);
  EXPECT_EQ(printed.find("SECRET"), std::string::npos) << "the cookie was printed";
}

INSTANTIATE_TEST_SUITE_P(
    linksListener, linksListenerMessages,
    testing::Values(
        MessageCase{"ThreeFields",
                    "tovrin:SECRET:home42",
                    "SECRET",
                    {kSync, kLabel, kSyncHome, "entry:home42"},
                    2},
        MessageCase{"TwoFields", "tovrin:SECRET", "SECRET", {kSync, kLabel}, 1},
        MessageCase{
            "LogoutWithHomeID", "tovrin:logout:home42", "logout", {kSyncHome, "entry:home42"}, 1},
        MessageCase{"OnlyTheExactWordLogsOut", "tovrin:Logout", "Logout", {kSync, kLabel}, 1},
        MessageCase{
            "EmptyCookie", "tovrin::home42", "", {kSync, kLabel, kSyncHome, "entry:home42"}, 2},
        MessageCase{"TrailingColonEmptiesEntry",
                    "tovrin:SECRET:",
                    "SECRET",
                    {kSync, kLabel, kSyncHome, "entry:"},
                    2},
        MessageCase{"SchemeSlashes", "tovrin://SECRET", "//SECRET", {kSync, kLabel}, 1},
        MessageCase{"FieldsAfterTheThirdDropped",
                    "tovrin:SECRET:home42:x:y",
                    "SECRET",
                    {kSync, kLabel, kSyncHome, "entry:home42"},
                    2},
        MessageCase{"NoColonChangesNothing", "tovrin-SECRET", "old", {}, 0},
        MessageCase{"EmptyMessageChangesNothing", "", "old", {}, 0},
        MessageCase{"UnicodeKeptAsIs",
                    "tovrin:%EC%BF%A0:집",
                    "%EC%BF%A0",
                    {kSync, kLabel, kSyncHome, "entry:집"},
                    2}),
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
  window.finish(2);
  EXPECT_EQ(window.events,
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
  EXPECT_EQ(window.gui.posted(), 0u);
}

}  // namespace
}  // namespace tovrin::app
