#include "messages/progress.h"

#include <gtest/gtest.h>

#include <optional>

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

TEST(ProgressMeter, CountsPostsAndSavedBytes) {
  ProgressMeter meter;
  const Clock::time_point t0 = Clock::now();
  meter.reset(t0);
  meter.listed(3);
  EXPECT_FALSE(meter.postDone(false));
  meter.mediumSaved(100);
  meter.mediumSaved(50);
  EXPECT_FALSE(meter.postDone(true));
  EXPECT_TRUE(meter.postDone(false)) << "the last post of the list";
  std::optional<Progress> p = meter.take(t0, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->listed);
  EXPECT_EQ(p->total, 3u);
  EXPECT_EQ(p->done, 3u);
  EXPECT_EQ(p->failed, 1u);
  EXPECT_EQ(p->saved, 150u);

  // A new run starts from nothing, with later snapshots than the last run's.
  meter.reset(t0 + 1s);
  std::optional<Progress> q = meter.take(t0 + 1s, true);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->listed);
  EXPECT_EQ(q->done, 0u);
  EXPECT_EQ(q->saved, 0u);
  EXPECT_GT(q->sequence, p->sequence);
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
  meter.received(1000, t0 + 50ms);
  meter.received(1900, t0 + 450ms);
  EXPECT_EQ(speedAt(1s), 2900u) << "the run's first second";
  // Now the slots kept reach back to 0.1 s: the first 1000 bytes have left the window.
  EXPECT_EQ(speedAt(2s), 1000u) << "1900 bytes in 1.9 s";
  EXPECT_EQ(speedAt(4s), 0u) << "two quiet seconds";
}

}  // namespace
}  // namespace tovrin::messages
