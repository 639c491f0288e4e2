#include "core/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Clock = RequestPacer::Clock;

const Clock::time_point t0 = Clock::time_point() + 1000h;
const auto wall = std::chrono::system_clock::from_time_t(1800000000);  // 2027-01-15 08:00 UTC

http::ResponseHead answer(long status, std::string retryAfter = "") {
  http::ResponseHead head;
  head.status = status;
  if (!retryAfter.empty()) head.headers.push_back({"Retry-After", retryAfter});
  return head;
}

// The times `n` requests are let go at, each one asking as soon as the one before has gone,
// on a clock that moves only to the time the pacer names.
std::vector<Clock::time_point> turnsOf(RequestPacer& pacer, int n, Clock::time_point start = t0) {
  std::vector<Clock::time_point> turns;
  Clock::time_point now = start;
  while (static_cast<int>(turns.size()) < n) {
    const auto turn = pacer.claim(now);
    if (turn.granted) {
      turns.push_back(now);
    } else {
      EXPECT_GT(turn.notBefore, now);
      now = turn.notBefore;
    }
  }
  return turns;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Heard final : PaceObserver {
  void slowedDown(std::chrono::milliseconds wait) override { slowDowns.push_back(wait); }
  void waitTooLong(std::chrono::system_clock::time_point until) override { waits.push_back(until); }
  std::vector<std::chrono::milliseconds> slowDowns;
  std::vector<std::chrono::system_clock::time_point> waits;
};

TEST(RequestPacer, SpreadsTheRequestsEvenlyWithBoundedJitter) {
  struct Case {
    const char* name;
    double rate;
    std::function<double()> jitter;  // empty: the pacer's own random draw
    double least;                    // of every gap, in intervals of 1 / rate
    double most;
  } cases[] = {
      {"five a second, no jitter", 5, [] { return 1.0; }, 1.0, 1.0},
      {"half a request a second", 0.5, [] { return 1.0; }, 1.0, 1.0},
      {"the shortest jitter", 5, [] { return 0.9; }, 0.9, 0.9},
      {"the longest jitter", 5, [] { return 1.1; }, 1.1, 1.1},
      {"a jitter beyond its bounds is held to them", 5, [] { return 3.0; }, 1.1, 1.1},
      {"random jitter", 20, {}, 0.9, 1.1},
  };
  for (const auto& c : cases) {
    RequestPacer pacer(c.rate, {}, c.jitter);
    const auto turns = turnsOf(pacer, 200);
    EXPECT_EQ(turns.front(), t0) << c.name;  // the first goes at once
    const double interval = 1 / c.rate;
    double shortest = 1e9;
    double longest = 0;
    for (std::size_t i = 1; i < turns.size(); ++i) {
      const double gap = seconds(turns[i] - turns[i - 1]) / interval;
      shortest = std::min(shortest, gap);
      longest = std::max(longest, gap);
    }
    EXPECT_GE(shortest, c.least - 1e-6) << c.name;
    EXPECT_LE(longest, c.most + 1e-6) << c.name;
    if (c.jitter) {
      EXPECT_NEAR(shortest, longest, 1e-6) << c.name;
    } else {
      // Drawn, not fixed: two hundred gaps spread over most of the range.
      EXPECT_GT(longest - shortest, 0.1) << c.name;
    }
    // Over the whole run the rate asked for, give or take the jitter's average.
    const double rate = static_cast<double>(turns.size() - 1) / seconds(turns.back() - turns[0]);
    EXPECT_NEAR(rate, c.rate / ((c.least + c.most) / 2), c.rate * 0.02) << c.name;
  }
}

TEST(RequestPacer, WithoutACapEveryRequestGoesAtOnce) {
  RequestPacer pacer;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(pacer.claim(t0).granted);
  EXPECT_EQ(pacer.rate(), 0);
}

// A request that comes late (its slot was busy with a large file) takes its turn then, and the
// next one still waits a whole interval after it: no burst makes up for lost time.
TEST(RequestPacer, ALateRequestBuysNoEarlyTurns) {
  RequestPacer pacer(5, {}, [] { return 1.0; });
  ASSERT_TRUE(pacer.claim(t0).granted);
  ASSERT_TRUE(pacer.claim(t0 + 3s).granted);
  const auto next = pacer.claim(t0 + 3s);
  EXPECT_FALSE(next.granted);
  EXPECT_EQ(next.notBefore, t0 + 3s + 200ms);
}

TEST(RequestPacer, ARefusalHoldsEveryRequestAndSlowsTheRun) {
  struct Case {
    const char* name;
    double rate;
    long status;
    std::string retryAfter;
    Clock::duration hold;  // after the refusal, heard at t0 + 100 ms; 0: none
    double rateAfter;
  } cases[] = {
      {"429 with Retry-After", 5, 429, "2", 2s, 2.5},
      {"503 with Retry-After", 4, 503, "3", 3s, 2},
      {"429 without one: the first backoff", 5, 429, "", 1s, 2.5},
      {"503 with an unreadable one", 5, 503, "soon", 1s, 2.5},
      {"Retry-After 0 still halves", 1, 429, "0", 0s, 0.5},
      {"Retry-After of the cap", 5, 429, "60", 60s, 2.5},
      // Twenty requests in the run's first second: a cap of half that.
      {"no cap: half of what the service saw", 0, 429, "2", 2s, 10},
      {"never slower than the floor", 0.15, 429, "1", 1s, RequestPacer::kSlowestRate},
      {"500 is no request to slow down", 5, 500, "2", 0s, 5},
      {"404 neither", 5, 404, "2", 0s, 5},
      {"200 neither", 5, 200, "", 0s, 5},
  };
  for (const auto& c : cases) {
    RequestPacer pacer(c.rate, {}, [] { return 1.0; });
    Heard heard;
    pacer.setObserver(&heard);
    Clock::time_point sent = t0;
    if (c.rate == 0) {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(pacer.claim(t0 + i * 40ms).granted);
      sent = t0 + 19 * 40ms;
    } else {
      ASSERT_TRUE(pacer.claim(t0).granted);
    }
    const auto heardAt = sent + 100ms;
    pacer.answered(answer(c.status, c.retryAfter), sent, heardAt, wall);
    EXPECT_NEAR(pacer.rate(), c.rateAfter, 1e-9) << c.name;
    // The turn after the one taken stays where the pace before the refusal put it.
    const auto interval =
        c.rate > 0
            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / c.rate))
            : Clock::duration(0);
    const auto turn = pacer.claim(heardAt);
    const auto due = std::max(heardAt + c.hold, sent + interval);
    EXPECT_EQ(turn.granted, due <= heardAt) << c.name;
    if (!turn.granted) {
      EXPECT_EQ(turn.notBefore, due) << c.name;
    }
    EXPECT_EQ(heard.slowDowns.size(), asksToSlowDown(c.status) ? 1u : 0u) << c.name;
    if (!heard.slowDowns.empty()) {
      EXPECT_EQ(heard.slowDowns[0], std::chrono::duration_cast<std::chrono::milliseconds>(c.hold))
          << c.name;
    }
    EXPECT_TRUE(heard.waits.empty()) << c.name;
    EXPECT_FALSE(pacer.waitAsked()) << c.name;
  }
}

// The slots that were under way when the service first refused were sent at the pace it
// refused: their refusals hold the run again but do not halve its rate again, and the run's
// first refusal is the only one told. A request sent at the slower pace and refused halves it.
TEST(RequestPacer, TheRequestsUnderWayAtARefusalSlowTheRunOnce) {
  RequestPacer pacer(8, {}, [] { return 1.0; });
  Heard heard;
  pacer.setObserver(&heard);
  const auto turns = turnsOf(pacer, 3);
  pacer.answered(answer(429, "2"), turns[0], turns[2] + 10ms, wall);
  pacer.answered(answer(429, "3"), turns[1], turns[2] + 20ms, wall);
  pacer.answered(answer(503), turns[2], turns[2] + 30ms, wall);
  EXPECT_EQ(pacer.rate(), 4);
  // The longest hold stands.
  EXPECT_EQ(pacer.claim(turns[2] + 30ms).notBefore, turns[2] + 20ms + 3s);

  const auto later = turnsOf(pacer, 1, turns[2] + 20ms + 3s);
  pacer.answered(answer(429, "1"), later[0], later[0] + 10ms, wall);
  EXPECT_EQ(pacer.rate(), 2);
  EXPECT_EQ(heard.slowDowns, std::vector<std::chrono::milliseconds>{2s});
}

TEST(RequestPacer, AWaitLongerThanARunGivesEndsItsRequests) {
  struct Case {
    const char* name;
    std::string retryAfter;
    std::chrono::system_clock::duration until;  // from `wall`
  } cases[] = {
      {"an hour", "3600", 1h},
      {"just over the cap", "61", 61s},
      {"an HTTP date two hours on", "Fri, 15 Jan 2027 10:00:00 GMT", 2h},
      {"a date months on is kept as a week", "Thu, 01 Jul 2027 08:00:00 GMT",
       RequestPacer::kLongestWait},
      {"centuries are kept as a week", "99999999999999999999", RequestPacer::kLongestWait},
  };
  for (const auto& c : cases) {
    const auto now = wall;
    RequestPacer pacer(5, {}, [] { return 1.0; });
    Heard heard;
    pacer.setObserver(&heard);
    ASSERT_TRUE(pacer.claim(t0).granted);
    pacer.answered(answer(429, c.retryAfter), t0, t0 + 10ms, now);
    pacer.answered(answer(429, "7200"), t0, t0 + 20ms, now);  // heard once, the first kept
    ASSERT_TRUE(pacer.waitAsked()) << c.name;
    EXPECT_EQ(*pacer.waitAsked(), now + c.until) << c.name;
    EXPECT_EQ(heard.waits, std::vector{now + c.until}) << c.name;
    EXPECT_TRUE(heard.slowDowns.empty()) << c.name;
    const auto turn = pacer.acquire({});
    ASSERT_FALSE(turn) << c.name;
    EXPECT_EQ(turn.error().kind, ErrorKind::busy) << c.name;
  }
}

// A request waiting out a hold ends its wait at once when the run is stopped, or when the
// service asks another request for a wait longer than a run gives.
TEST(RequestPacer, AStopOrAWaitTooLongEndsAWaitAtOnce) {
  for (const bool byStop : {true, false}) {
    RequestPacer pacer;
    StopSource stop;
    auto sent = pacer.acquire(stop.get_token());
    ASSERT_TRUE(sent);
    pacer.answered(answer(429, "60"), sent.value(), Clock::now(), wall);
    auto waiting = std::async(std::launch::async, [&] { return pacer.acquire(stop.get_token()); });
    if (byStop) {
      stop.request_stop();
    } else {
      pacer.answered(answer(503, "3600"), sent.value(), Clock::now(), wall);
    }
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    const auto turn = waiting.get();
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error().kind, byStop ? ErrorKind::stopped : ErrorKind::busy);
  }
}

}  // namespace
}  // namespace tovrin
