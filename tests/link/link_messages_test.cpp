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
  void fieldRefused(LinkField field) override {
    record(field == LinkField::loginCookie ? "refused:cookie" : "refused:homeID");
  }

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
        MessageCase{"EscapedFieldsAreDecoded",
                    "tovrin:%EC%BF%A0:%ED%99%8D%EA%B8%B8%EB%8F%99",
                    "쿠",
                    {kSync, kLabel, kSyncHome, "entry:홍길동"}},
        MessageCase{
            "UnicodeKeptAsIs", "tovrin:쿠:집", "쿠", {kSync, kLabel, kSyncHome, "entry:집"}},
        MessageCase{"AnEscapedLogoutIsOne", "tovrin:%6Cogout:h", "logout", {kSyncHome, "entry:h"}},
        // A field that would break a request header or a folder name is refused on its own:
        // the stored cookie and the entry keep what they had, nothing is reported for it.
        MessageCase{"ACookieWithAnLFIsRefused",
                    "tovrin:SECRET%0AX:h",
                    "old",
                    {"refused:cookie", kSyncHome, "entry:h"}},
        MessageCase{"ACookieWithACRIsRefused",
                    "tovrin:SECRET%0D:h",
                    "old",
                    {"refused:cookie", kSyncHome, "entry:h"}},
        MessageCase{"ACookieWithANulIsRefused", "tovrin:SE%00CRET", "old", {"refused:cookie"}},
        MessageCase{
            "ACookieWithARawLineBreakIsRefused", "tovrin:SECRET\r\nX", "old", {"refused:cookie"}},
        MessageCase{"AHomeIDWithANulIsRefused",
                    "tovrin:SECRET:h%00x",
                    "SECRET",
                    {kSync, kLabel, "refused:homeID"}},
        MessageCase{"AHomeIDWithAnLFIsRefused",
                    "tovrin:SECRET:h%0Ax",
                    "SECRET",
                    {kSync, kLabel, "refused:homeID"}},
        MessageCase{
            "BothRefused", "tovrin:%0D%0A:%0A", "old", {"refused:cookie", "refused:homeID"}},
        // Other controls are no danger to a header line and are taken as they come.
        MessageCase{"ATabIsTaken",
                    "tovrin:SEC%09RET:h",
                    "SEC\tRET",
                    {kSync, kLabel, kSyncHome, "entry:h"}}),
    [](const testing::TestParamInfo<MessageCase>& p) { return p.param.name; });

TEST(linksListener, CutsAtEveryColonThenDecodesEachField) {
  struct Case {
    std::string message;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a::b:", {"a", "", "b", ""}},
      {":", {"", ""}},
      // An escaped ":" is decoded after the cut, so it stays inside its field.
      {"tovrin:ab%3Acd:h", {"tovrin", "ab:cd", "h"}},
      {"tovrin:a%252Fb:h", {"tovrin", "a%2Fb", "h"}},
      {"tovrin:Zm9v%2BYmFy%2FZQ%3D%3D:h", {"tovrin", "Zm9v+YmFy/ZQ==", "h"}},
      {"tovrin:x:%ED%99%8D%EA%B8%B8%EB%8F%99", {"tovrin", "x", "홍길동"}},
      {"tovrin:x:%ed%99%8d", {"tovrin", "x", "홍"}},
      // A "%" that starts no escape leaves its own field as it stands, and only that one.
      {"tovrin:a%2Fb:%E", {"tovrin", "a/b", "%E"}},
      {"tovrin:100%:h%41", {"tovrin", "100%", "hA"}},
      {"tovrin:%zz%41:h", {"tovrin", "%zz%41", "h"}},
      {"tovrin:%4:h", {"tovrin", "%4", "h"}},
      {"tovrin:+ :h", {"tovrin", "+ ", "h"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cutFields(c.message), c.fields) << c.message;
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
