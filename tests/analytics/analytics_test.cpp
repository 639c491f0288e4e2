#include "analytics/analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/stop_token.h"
#include "support/capture.h"
#include "support/collector.h"
#include "support/raw_server.h"
#include "support/refusing_port.h"

namespace tovrin::analytics {
namespace {

using Answer = test::CollectorAnswer;
using Collector = test::ReportCollector;

// Names a parameterised test after its case. It works for any case type with a `name`, which must
// be unique in its suite and hold just letters, digits and underscores, as GoogleTest requires.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& p) const {
    return p.param.name;
  }
};

// An empty endpoint is a valid setting: reports then succeed without being sent.
Settings settingsFor(std::string endpoint) {
  Settings s;
  s.endpoint = std::move(endpoint);
  s.docHost = "docs.example";
  s.trackingID = "UA-12345-6";
  return s;
}

// Lets the queued reports go out, as a program does when it ends.
void finish(AnalyticsImpl& reporter) {
  // The deadline is an upper bound for a slow machine; a queue that has not drained by then fails
  // the test.
  EXPECT_TRUE(reporter.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}

TEST(Analytics, NewTakesTheTrackingIDFromTheSettings) {
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(""));
  EXPECT_EQ(reporter->trackingID, "UA-12345-6");
  EXPECT_EQ(reporter->userAgent, "Tovrinv0.1");
  EXPECT_EQ(reporter->userID, "555");
}

// The slash in the path is escaped as %2F, and the body must match as a whole, so an added,
// missing or reordered field fails.
TEST(Analytics, PageViewPostsTheExactFormWithoutContentType) {
  Collector collector;
  auto reporter = makeReporter("Tovrinv0.1", "4C4C4544-0042", settingsFor(collector.endpoint()));

  // Waits for the collector's answer, so the report can be read back without finish().
  ASSERT_TRUE(reporter->pageView().ok());

  auto got = collector.reports();
  // Stops here on a wrong count, since got[0] below needs an element.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/collect");
  EXPECT_EQ(got[0].userAgent, "Tovrinv0.1");
  EXPECT_FALSE(got[0].hasContentType);
  EXPECT_EQ(got[0].body,
            "cid=4C4C4544-0042&dh=docs.example&dp=%2Ftovrin&dt=TOVRIN0.1&t=pageview"
            "&tid=UA-12345-6&v=1");
}

// One event and the form it must produce; ec, ea and el are passed to event() in that order.
struct EventCase {
  const char* name;
  std::string ec, ea, el;
  std::string body;
};

void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.name;
}

class EventForm : public testing::TestWithParam<EventCase> {};

TEST_P(EventForm, IsEncodedAsSent) {
  const auto& c = GetParam();
  Collector collector;
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(collector.endpoint()));

  ASSERT_TRUE(reporter->event(c.ec, c.ea, c.el).ok());
  finish(*reporter);

  auto got = collector.reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].userAgent, "Tovrinv0.1");
  EXPECT_FALSE(got[0].hasContentType);
  EXPECT_EQ(got[0].body, c.body);
}

// An empty value keeps its key, as in `ea=&ec=close&el=`. Letters, digits and -_.~ stay as they
// are, a space turns into +, and other bytes are escaped one by one, so the Korean syllable's
// three UTF-8 bytes give %ED%95%9C. A literal + has to become %2B to stay distinct from a space.
INSTANTIATE_TEST_SUITE_P(
    Analytics, EventForm,
    testing::Values(
        EventCase{"CloseSendsEmptyActionAndLabel", "close", "", "",
                  "cid=555&ea=&ec=close&el=&t=event&tid=UA-12345-6&v=1"},
        EventCase{"SpaceAndKoreanInLabel", "click", "download", "my home \xED\x95\x9C",
                  "cid=555&ea=download&ec=click&el=my+home+%ED%95%9C&t=event&tid=UA-12345-6&v=1"},
        EventCase{"ReservedBytesEscapedUnreservedKept", "a&b=c", "-_.~Az09", "+/%?\x01",
                  "cid=555&ea=-_.~Az09&ec=a%26b%3Dc&el=%2B%2F%25%3F%01&t=event"
                  "&tid=UA-12345-6&v=1"}),
    CaseName{});

struct StatusCase {
  const char* name;
  Answer answer;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsweredReport : public testing::TestWithParam<StatusCase> {};

// Whatever the collector answers, the report went out once and counts as sent.
TEST_P(AnsweredReport, IsSuccessAndNotRepeated) {
  Collector collector(GetParam().answer);
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(collector.endpoint()));

  EXPECT_TRUE(reporter->event("download", "complete", "").ok());
  finish(*reporter);
  // A retry after the 500 would show up as a second report.
  EXPECT_EQ(collector.reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Analytics, AnsweredReport,
    testing::Values(StatusCase{"Ok", {200, "", false}}, StatusCase{"ServerError", {500, "", false}},
                    StatusCase{"RedirectNotFollowed", {302, "/elsewhere", false}}),
    CaseName{});

// The page view is waited for, and says why it failed; an event is only queued, and its failure
// is dropped without a word.
TEST(Analytics, UnreachableEndpointFailsThePageViewAndPrintsNothing) {
  test::RefusingPort port;
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(port.base() + "/collect"));

  // Capturing spans finish(), because the queued event may fail only after event() has returned.
  test::StdoutCapture capture;
  Status view = reporter->pageView();
  Status event = reporter->event("close", "", "");
  finish(*reporter);
  std::string printed = capture.finish();

  EXPECT_FALSE(view.ok());
  EXPECT_EQ(view.error().kind, ErrorKind::network);
  EXPECT_TRUE(event.ok());
  EXPECT_FALSE(view.error().message.empty());
  EXPECT_EQ(printed, "");
}

TEST(Analytics, CollectorThatNeverAnswersFailsThePageViewAfterTheLimit) {
  // The last field makes the collector hold back its answer.
  Collector collector({200, "", true});
  Settings s = settingsFor(collector.endpoint());
  s.limit = std::chrono::milliseconds(300);
  // Without the limit only the stall guard would end the wait; keep it out of reach.
  s.http.stallTimeout = std::chrono::hours(1);
  auto reporter = makeReporter("Tovrinv0.1", "555", s);

  Status result = reporter->pageView();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::timeout) << result.error().message;
  // On a loaded machine the limit can run out before the collector's handler has even run: the
  // report was sent all the same, and arrives.
  EXPECT_TRUE(collector.waitForReports(1, std::chrono::seconds(30)));
  EXPECT_EQ(collector.reports().size(), 1u);
}

// A page view that is only queued holds nobody up, even when the collector never answers, and
// still goes before the reports made after it.
TEST(Analytics, AQueuedPageViewReturnsAtOnceAndGoesFirst) {
  Collector collector({200, "", true});
  Settings s = settingsFor(collector.endpoint());
  s.limit = std::chrono::minutes(5);  // an awaited page view would hold the test this long
  auto reporter = makeReporter("Tovrinv0.1", "555", s);

  EXPECT_TRUE(reporter->queuePageView().ok());
  EXPECT_TRUE(reporter->event("download", "total", "3").ok());
  ASSERT_TRUE(collector.waitForReports(1, std::chrono::seconds(30)));
  EXPECT_NE(collector.reports().front().body.find("t=pageview"), std::string::npos);
  // The event waits for the page view: one report in turn at a time.
  EXPECT_EQ(collector.reports().size(), 1u);
}

TEST(Analytics, CollectorThatResetsOrAnswersGarbageIsAnError) {
  for (const char* answer : {"", "garbage\r\n\r\n"}) {
    test::RawServer collector(answer);
    auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(collector.base() + "/collect"));
    EXPECT_FALSE(reporter->pageView().ok()) << answer;
    // Shows that the request arrived, so the failure came from the answer and not from the
    // connection.
    EXPECT_NE(collector.head().find("POST /collect"), std::string::npos) << answer;
  }
}

TEST(Analytics, EmptyEndpointSendsNothingAndSucceeds) {
  Collector collector;
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(""));

  EXPECT_TRUE(reporter->pageView().ok());
  EXPECT_TRUE(reporter->event("click", "download", "home").ok());
  finish(*reporter);
  EXPECT_TRUE(collector.reports().empty());
}

// Off, the switch drops every kind of report, the last one and the page view too; on again, the
// reports made from then on go, and finish() lets out those queued while it was on.
TEST(Analytics, TheSwitchSendsOnlyWhileItIsOn) {
  Collector collector;
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(collector.endpoint()));
  ReportSwitch reports(*reporter, false);
  EXPECT_TRUE(reports.pageView().ok());
  EXPECT_TRUE(reports.event("click", "download", "off").ok());
  EXPECT_TRUE(reports.eventAlongside("download", "photo", "off").ok());

  reports.set(true);
  EXPECT_TRUE(reports.pageView().ok());
  EXPECT_TRUE(reports.event("click", "download", "on").ok());
  EXPECT_TRUE(reports.eventAlongside("download", "photo", "on").ok());
  ASSERT_TRUE(collector.waitForReports(3, std::chrono::seconds(30)));
  reports.set(false);
  EXPECT_TRUE(reports.lastEvent("close", "", "").ok());
  EXPECT_TRUE(reports.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(collector.summaries(),
            (std::vector<std::string>{"pageview", "click/download/on", "download/photo/on"}));
}

TEST(Analytics, ConcurrentReportsAllArrive) {
  Collector collector;
  auto reporter = makeReporter("Tovrinv0.1", "555", settingsFor(collector.endpoint()));
  constexpr int kThreads = 8;
  constexpr int kEach = 10;

  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      expected.insert("cid=555&ea=photo&ec=download&el=" + std::to_string(t) + "-" +
                      std::to_string(i) + "&t=event&tid=UA-12345-6&v=1");
    }
  }

  std::mutex failuresMutex;
  std::vector<std::string> failures;
  {
    std::vector<JThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          Status s =
              reporter->event("download", "photo", std::to_string(t) + "-" + std::to_string(i));
          if (!s) {
            std::lock_guard lock(failuresMutex);
            failures.push_back(s.error().message);
          }
        }
      });
    }
  }

  EXPECT_EQ(failures, std::vector<std::string>{});
  finish(*reporter);
  std::multiset<std::string> bodies;
  for (const auto& r : collector.reports()) bodies.insert(r.body);
  EXPECT_EQ(bodies, expected);
}

}  // namespace
}  // namespace tovrin::analytics
