#include "analytics/report_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "core/stop_token.h"

namespace tovrin::analytics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A collector that takes reports only while the test lets it: each send waits until the gate is
// open, or until the queue gives it up.
class HeldSender {
 public:
  ReportQueue::Send send() {
    return [this](const std::string& form, StopToken stop) -> Status {
      std::unique_lock lock(mutex_);
      arrived_.push_back(form);
      sentBeforeArrival_[form] = sent_;
      changed_.notify_all();
      if (!changed_.wait_for(lock, stop, 1min, [&] { return open_; })) {
        return Error{ErrorKind::stopped, "given up"};
      }
      sent_.push_back(form);
      changed_.notify_all();
      return failWith_ ? Status(*failWith_) : Status{};
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void failWith(Error error) {
    std::lock_guard lock(mutex_);
    failWith_ = std::move(error);
  }
  bool waitForArrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return arrived_.size() >= count; });
  }
  std::vector<std::string> arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // What had been sent when `form` arrived.
  std::vector<std::string> sentBeforeArrivalOf(const std::string& form) {
    std::lock_guard lock(mutex_);
    return sentBeforeArrival_[form];
  }

 private:
  std::mutex mutex_;
  ConditionVariable changed_;
  bool open_ = false;
  std::optional<Error> failWith_;
  std::vector<std::string> arrived_;
  std::vector<std::string> sent_;
  std::map<std::string, std::vector<std::string>> sentBeforeArrival_;
};

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> forms;
  for (int i = from; i <= to; ++i) forms.push_back(std::to_string(i));
  return forms;
}

std::vector<std::string> photos(int count) {
  std::vector<std::string> forms;
  for (int i = 1; i <= count; ++i) forms.push_back("photo" + std::to_string(i));
  return forms;
}

// Reports of one kind queued alongside each other go out ten at once: a slow collector holds
// ten of them, not the whole queue.
TEST(ReportQueue, ReportsAlongsideGoTenAtOnce) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  for (const auto& form : photos(15)) EXPECT_TRUE(queue.push(form, false, Order::alongside));
  ASSERT_TRUE(collector.waitForArrivals(ReportQueue::kMaxInFlight));
  // All ten held, the first ten in some order: no sender is left to take the eleventh.
  std::vector<std::string> arrived = collector.arrived();
  std::sort(arrived.begin(), arrived.end());
  std::vector<std::string> first = photos(10);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(arrived, first);
  collector.open();
  EXPECT_TRUE(queue.finish(Clock::now() + 20s));
  EXPECT_EQ(collector.sent().size(), 15u);
}

// The reports that mark a run's steps keep their place with many sent alongside: "total" is
// done before any photo starts, "complete" starts once every photo is done, "close" is last.
TEST(ReportQueue, ReportsInTurnWaitForThoseAlongsideAndHoldThoseAfter) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  EXPECT_TRUE(queue.push("total"));
  for (const auto& form : photos(25)) EXPECT_TRUE(queue.push(form, false, Order::alongside));
  EXPECT_TRUE(queue.push("complete"));
  EXPECT_TRUE(queue.push("click"));
  for (const auto& form : photos(3))
    EXPECT_TRUE(queue.push("more " + form, false, Order::alongside));
  EXPECT_TRUE(queue.push("close", true));
  ASSERT_TRUE(collector.waitForArrivals(1));
  EXPECT_EQ(collector.arrived(), std::vector<std::string>{"total"}) << "total goes alone";
  collector.open();
  EXPECT_TRUE(queue.finish(Clock::now() + 20s));

  const std::vector<std::string> sent = collector.sent();
  ASSERT_EQ(sent.size(), 32u);
  EXPECT_EQ(sent.front(), "total");
  EXPECT_EQ(sent[26], "complete");
  EXPECT_EQ(sent[27], "click");
  EXPECT_EQ(sent.back(), "close");
  std::vector<std::string> middle(sent.begin() + 1, sent.begin() + 26);
  std::sort(middle.begin(), middle.end());
  std::vector<std::string> expected = photos(25);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(middle, expected);
  EXPECT_EQ(collector.sentBeforeArrivalOf("complete").size(), 26u) << "every photo was done";
  EXPECT_EQ(collector.sentBeforeArrivalOf("close").size(), 31u);
  for (const auto& form : photos(25)) {
    EXPECT_EQ(collector.sentBeforeArrivalOf(form).front(), "total") << form;
  }
}

// A collector that does not answer holds nobody but the sender: every push returns while the
// first report is still on its way, and the reports go out in the order they were made.
TEST(ReportQueue, PushReturnsAtOnceAndReportsKeepTheirOrder) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  for (const auto& form : numbered(1, 50)) EXPECT_TRUE(queue.push(form));
  ASSERT_TRUE(collector.waitForArrivals(1));
  EXPECT_EQ(collector.arrived(), numbered(1, 1)) << "one report at a time";
  collector.open();
  EXPECT_TRUE(queue.finish(Clock::now() + 20s));
  EXPECT_EQ(collector.sent(), numbered(1, 50));
  EXPECT_EQ(queue.dropped(), 0u);
}

TEST(ReportQueue, AFullQueueDropsAndCounts) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 3);
  ASSERT_TRUE(queue.push("1"));
  ASSERT_TRUE(collector.waitForArrivals(1));  // taken off the queue, on its way
  for (const auto& form : numbered(2, 4)) EXPECT_TRUE(queue.push(form));
  EXPECT_FALSE(queue.push("5"));
  EXPECT_FALSE(queue.push("6"));
  EXPECT_EQ(queue.dropped(), 2u);
  collector.open();
  EXPECT_TRUE(queue.finish(Clock::now() + 20s));
  EXPECT_EQ(collector.sent(), numbered(1, 4));
}

TEST(ReportQueue, TheLastReportIsTheLastSent) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  EXPECT_TRUE(queue.push("click"));
  EXPECT_TRUE(queue.push("close", true));
  EXPECT_FALSE(queue.push("download"));  // a job still winding down
  collector.open();
  EXPECT_TRUE(queue.finish(Clock::now() + 20s));
  EXPECT_EQ(collector.sent(), (std::vector<std::string>{"click", "close"}));
  EXPECT_EQ(queue.dropped(), 1u);
}

// The reports left when the program ends share one deadline; then the one on its way is given
// up and the rest dropped.
TEST(ReportQueue, FinishGivesUpAtItsDeadline) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  for (const auto& form : numbered(1, 5)) EXPECT_TRUE(queue.push(form));
  ASSERT_TRUE(collector.waitForArrivals(1));
  EXPECT_FALSE(queue.finish(Clock::now() + 50ms));
  EXPECT_TRUE(collector.sent().empty());
  EXPECT_EQ(collector.arrived(), numbered(1, 1));
  EXPECT_FALSE(queue.push("late"));
}

TEST(ReportQueue, SendWaitsForItsOwnOutcome) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  collector.open();
  EXPECT_TRUE(queue.send("view", Clock::now() + 20s).ok());
  collector.failWith(Error{ErrorKind::network, "refused"});
  Status failed = queue.send("view", Clock::now() + 20s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "refused");
}

TEST(ReportQueue, SendGivesUpAtItsDeadlineWhileTheSenderGoesOn) {
  HeldSender collector;
  ReportQueue queue(collector.send(), 100);
  Status late = queue.send("view", Clock::now() + 50ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, ErrorKind::timeout);
  // The report still goes out, and the next one after it.
  EXPECT_TRUE(queue.push("event"));
  collector.open();
  EXPECT_TRUE(queue.finish(Clock::now() + 20s));
  EXPECT_EQ(collector.sent(), (std::vector<std::string>{"view", "event"}));
}

// The window reports from the GUI thread: with a collector that takes nothing, a report still
// returns without waiting for it.
TEST(Reporter, EventsNeverWaitForTheCollector) {
  HeldSender collector;
  Settings settings;
  settings.endpoint = "http://127.0.0.1:9/collect";
  settings.trackingID = "UA-1-1";
  AnalyticsImpl reporter("agent", "555", settings, collector.send());
  EXPECT_TRUE(reporter.event("click", "download", "h").ok());
  ASSERT_TRUE(collector.waitForArrivals(1));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(reporter.event("download", "photo", "p").ok());
  EXPECT_TRUE(reporter.lastEvent("close", "", "").ok());
  EXPECT_TRUE(collector.sent().empty()) << "nothing has been answered yet";
  collector.open();
  EXPECT_TRUE(reporter.finish(Clock::now() + 20s));
  const auto sent = collector.sent();
  ASSERT_EQ(sent.size(), 102u);
  EXPECT_EQ(sent.front(), "cid=555&ea=download&ec=click&el=h&t=event&tid=UA-1-1&v=1");
  EXPECT_EQ(sent.back(), "cid=555&ea=&ec=close&el=&t=event&tid=UA-1-1&v=1");
}

}  // namespace
}  // namespace tovrin::analytics
