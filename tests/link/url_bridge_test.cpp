/*
 * Runs the URL-event bridge from registration to delivery: startURLHandler registers a handler, a
 * fake get-URL event is sent to it, and the text must come out of linkQueue. Both the registration
 * and the queue outlive a single test, so the order of tests and what they leave behind matter.
 */
#include "link/url_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "link/link_messages.h"
#include "objc_standin/apple_events.h"

namespace tovrin::link {
namespace {

namespace objc = test::objc;
// The characters GURL as one number, first character highest: 0x47, 0x55, 0x52, 0x4C. It serves as
// both event class and event ID.
constexpr std::uint32_t kGURL = 0x4755524C;

TEST(linksBridge, RegistersGoPasserForGetURLEvents) {
  // Holds only while nothing in this process has called startURLHandler yet.
  EXPECT_FALSE(objc::registeredHandler(kGURL, kGURL));
  startURLHandler();
  auto r = objc::registeredHandler(kGURL, kGURL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->handlerClass, "GoPasser");
  EXPECT_EQ(r->selector, "handleGetURLEvent:withReplyEvent:");
}

struct EventCase {
  const char* name;
  objc::DirectObject direct;
  const char* text;
  std::string message;  // what reaches linkQueue
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.name;
}

class linksBridgeEvents : public testing::TestWithParam<EventCase> {};

TEST_P(linksBridgeEvents, TextReachesHandleLinkURL) {
  const EventCase& c = GetParam();
  // Messages left by an earlier test would be popped before this case's own.
  while (linkQueue.tryPop()) {
  }
  startURLHandler();
  ASSERT_TRUE(objc::deliverGetURL(c.direct, c.text));
  EXPECT_EQ(linkQueue.tryPop(), std::optional<std::string>(c.message));
  // One event gives exactly one message, even when it has no text and the message is empty.
  EXPECT_EQ(linkQueue.tryPop(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    linksBridge, linksBridgeEvents,
    testing::Values(EventCase{"Link", objc::DirectObject::Text, "tovrin:c:home", "tovrin:c:home"},
                    EventCase{"Utf8", objc::DirectObject::Text, "tovrin:쿠키:집", "tovrin:쿠키:집"},
                    EventCase{"ObjectWithoutText", objc::DirectObject::NoText, nullptr, ""},
                    EventCase{"NoDirectObject", objc::DirectObject::Missing, nullptr, ""}),
    [](const testing::TestParamInfo<EventCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tovrin::link
