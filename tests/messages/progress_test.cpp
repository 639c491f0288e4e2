#include "messages/progress.h"

#include <gtest/gtest.h>

#include <optional>

#include "messages/catalog_lines.h"

namespace tovrin::messages {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

TEST(ProgressText, TimeLeftInMinutesOrHours) {
  EXPECT_EQ(timeLeftText(42s), " · 남은 시간 0:42");
  EXPECT_EQ(timeLeftText(3725s), " · 남은 시간 1:02:05");
  EXPECT_EQ(timeLeftText(-5s), " · 남은 시간 0:00");
}

TEST(ProgressText, BytesInTheLargestUnitThatKeepsThemAboveOne) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1.0 MB"},  // not "1024.0 KB"
      {36'175'872, "34.5 MB"},
      {5ull << 30, "5.0 GB"},
      {2048ull << 30, "2048.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressText, TheStatusLineSaysWhatIsKnown) {
  Progress p;
  p.total = 100;
  p.done = 12;
  p.failed = 1;
  p.saved = 36'175'872;
  p.perSecond = 1'258'291;
  EXPECT_EQ(statusText(p), "") << "the list has not been read";
  p.listed = true;
  EXPECT_EQ(statusText(p), "12/100 완료 · 실패 1 · 34.5 MB · 1.2 MB/s");
  p.running = false;
  EXPECT_EQ(statusText(p), "12/100 완료 · 실패 1 · 34.5 MB");
}

// The check's status line counts its bytes in the units of the run's own.
TEST(ProgressText, TheCheckCountsBytesAsTheRunDoes) {
  const struct {
    catalog::VerifyProgress progress;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "확인 0/0 · 0 B/0 B"},
      {{2, 1, 1023, 1000}, "확인 1/2 · 1000 B/1023 B"},
      {{10, 3, 36'175'872, 1'500'000}, "확인 3/10 · 1.4 MB/34.5 MB"},
      {{10, 10, 5ull << 30, 5ull << 30}, "확인 10/10 · 5.0 GB/5.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyStatusText(c.progress), c.text);
}

job::PostFinished finishedWith(std::string id, MediaOutcome outcome) {
  return job::PostFinished{std::move(id), {{MediaKind::photo, std::move(outcome)}}};
}

// The meter counts from the run's events with the summary's own test of a post not saved: a
// refused medium is as much not saved as a failed one, and a post found saved before is done.
TEST(ProgressMeter, CountsPostsFromTheEvents) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  meter.reset(t0);
  const job::Event run[] = {
      job::ListComplete{5},
      job::MediaFinished{"saved", MediaKind::photo, SavedFile{"/f", 100}},
      finishedWith("saved", SavedFile{"/f", 100}),
      finishedWith("refused", Refused{404}),
      finishedWith("failed", Error{ErrorKind::network, "reset"}),
      job::AlreadySaved{"before"},
      finishedWith("flash", Skipped{SkipReason::flash}),
  };
  std::optional<Progress> last;
  for (const job::Event& e : run) {
    if (auto p = meter.hear(e, t0 + 1s)) last = p;
  }
  ASSERT_TRUE(last) << "the last post of the list makes a look due";
  EXPECT_TRUE(last->listed);
  EXPECT_EQ(last->total, 5u);
  EXPECT_EQ(last->done, 5u);
  EXPECT_EQ(last->failed, 2u);
  EXPECT_EQ(last->saved, 100u);

  // The summary has the last word: it counts the posts never tried once the disk was full.
  job::RunSummary summary;
  summary.posts = 7;
  summary.saved = 1;
  summary.skipped = 2;
  summary.failed = 4;
  summary.bytes = 100;
  std::optional<Progress> ended = meter.hear(job::RunFinished{summary}, t0 + 2s);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->running);
  EXPECT_EQ(ended->done, 7u);
  EXPECT_EQ(ended->failed, 4u);

  // A new run starts from nothing, with later snapshots than the last run's.
  meter.reset(t0 + 3s);
  std::optional<Progress> next = meter.take(t0 + 3s, true);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->listed);
  EXPECT_EQ(next->done, 0u);
  EXPECT_GT(next->sequence, ended->sequence);
}

// Posts found saved before took no time: the time left is that of the posts still to fetch, at
// the pace of those fetched.
TEST(ProgressMeter, TheTimeLeftCountsOnlyWhatIsStillToFetch) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  (void)meter.hear(job::ListComplete{10}, t0);
  EXPECT_FALSE(meter.take(t0, true)->timeLeft) << "nothing fetched yet";
  for (int i = 0; i < 6; ++i) (void)meter.hear(job::AlreadySaved{"old"}, t0);
  EXPECT_FALSE(meter.take(t0, true)->timeLeft) << "only posts found saved";
  (void)meter.hear(finishedWith("a", SavedFile{"/a", 1}), t0 + 2s);
  (void)meter.hear(finishedWith("b", SavedFile{"/b", 1}), t0 + 4s);
  const std::optional<Progress> p = meter.take(t0 + 4s, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->done, 8u);
  ASSERT_TRUE(p->timeLeft);
  EXPECT_EQ(*p->timeLeft, 4s) << "two posts left, at 2 s a post";
  for (int i = 0; i < 2; ++i) (void)meter.hear(finishedWith("c", SavedFile{"/c", 1}), t0 + 5s);
  EXPECT_FALSE(meter.take(t0 + 5s, true)->timeLeft) << "all done";
}

// A transfer that has received nothing for five seconds shows the run waiting for the service,
// until bytes flow again or it ends; one that keeps receiving does not.
TEST(ProgressMeter, AQuietTransferShowsTheRunWaiting) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  (void)meter.hear(job::ListComplete{2}, t0);
  (void)meter.hear(job::MediumRequested{"a", MediaKind::photo}, t0);
  (void)meter.hear(job::MediumRequested{"b", MediaKind::video}, t0);
  EXPECT_FALSE(meter.take(t0 + 4s, true)->waiting);
  for (auto at = t0 + 1s; at <= t0 + 6s; at += 1s) {
    (void)meter.hear(job::BytesReceived{"a", MediaKind::photo, 100}, at);
  }
  std::optional<Progress> p = meter.take(t0 + 6s, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->waiting) << "b has received nothing";
  EXPECT_NE(statusText(*p).find(" · 응답 대기 중"), std::string::npos);
  (void)meter.hear(job::BytesReceived{"b", MediaKind::video, 100}, t0 + 6s);
  EXPECT_FALSE(meter.take(t0 + 7s, true)->waiting) << "bytes flow again";
  (void)meter.hear(job::MediaFinished{"a", MediaKind::photo, SavedFile{"/a", 600}}, t0 + 7s);
  (void)meter.hear(job::MediaFinished{"b", MediaKind::video, SavedFile{"/b", 100}}, t0 + 7s);
  EXPECT_FALSE(meter.take(t0 + 20s, true)->waiting) << "nothing under way";
}

TEST(ProgressMeter, ALookIsDueOnlyEveryIntervalUnlessForced) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  meter.reset(t0);
  const struct {
    Clock::duration at;
    bool force;
    bool due;
  } steps[] = {
      {0ms, false, true},  // the first look
      {1ms, false, false},
      {199ms, false, false},
      {150ms, true, true},  // forced, and counted as
                            // a look
      {300ms, false, false},
      {350ms, false, true},
      {500ms, false, false},
      {10s, false, true},
  };
  std::uint64_t sequence = 0;
  for (const auto& s : steps) {
    std::optional<Progress> p = meter.take(t0 + s.at, s.force);
    EXPECT_EQ(p.has_value(), s.due) << (s.at / 1ms) << " ms";
    if (p) {
      EXPECT_GT(p->sequence, sequence);
      sequence = p->sequence;
    }
  }
}

TEST(ProgressMeter, TheEndedLookStands) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  meter.reset(t0);
  std::optional<Progress> ended = meter.take(t0, true, true);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->running);
  EXPECT_FALSE(meter.take(t0 + 1s));
  EXPECT_FALSE(meter.take(t0 + 1s, true));
  meter.reset(t0 + 2s);
  std::optional<Progress> next = meter.take(t0 + 2s);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->running);
}

TEST(ProgressMeter, TheSpeedIsThatOfTheLastTwoSeconds) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  meter.reset(t0);
  auto speedAt = [&](Clock::duration at) { return meter.take(t0 + at, true)->perSecond; };

  EXPECT_EQ(speedAt(0ms), 0u);
  (void)meter.hear(job::BytesReceived{"p", MediaKind::photo, 1000}, t0 + 50ms);
  (void)meter.hear(job::BytesReceived{"p", MediaKind::photo, 1900}, t0 + 450ms);
  EXPECT_EQ(speedAt(1s), 2900u) << "the run's first second";
  // Now the slots kept reach back to 0.1 s: the first 1000 bytes have left the window.
  EXPECT_EQ(speedAt(2s), 1000u) << "1900 bytes in 1.9 s";
  EXPECT_EQ(speedAt(4s), 0u) << "two quiet seconds";
}

}  // namespace
}  // namespace tovrin::messages
