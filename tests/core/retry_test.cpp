/*
 * Runs retryDelay over a table of single outcomes, each either an error or an HTTP status with an
 * optional Retry-After, and compares the wait it returns. The clock and the jitter are passed in
 * as fixed values, so every row has one exact answer and nothing sleeps. Without a usable
 * Retry-After, the expected wait is 1000 ms doubled per retry done, capped at 60000 ms, then
 * multiplied by the jitter.
 */
#include "core/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tovrin {
namespace {

using std::chrono::milliseconds;

// The wait chosen after one failed try, for every kind of outcome a try can have.
TEST(RetryDelay, WhatIsTriedAgainAndAfterHowLong) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  // With one retry done and jitter 0.75, 1000 ms doubles to 2000 and gives 1500. After nine,
  // 512000 ms is cut to 60000. A readable Retry-After replaces this and ignores the jitter: "7"
  // with 0.5 stays 7000. A date counts from now, so 08:50:07 is 30 seconds ahead, while 08:51:38
  // is 121 and past the cap, which means no retry.
  struct Case {
    const char* name;
    std::optional<ErrorKind> error;  // none: an answer with `status`
    long status;
    std::string retryAfter;  // empty: no such header
    int retriesDone;
    double jitter;
    // Zero and none differ: milliseconds(0) means try again at once, as for a date already gone
    // by.
    std::optional<milliseconds> delay;  // none: not tried again
    // Last and defaulted, so only rows about the retry limit need to give it.
    int retries = 10;
  } cases[] = {
      {"refused or reset", ErrorKind::network, 0, "", 0, 1.0, milliseconds(1000)},
      {"the jitter halves at most", ErrorKind::network, 0, "", 0, 0.5, milliseconds(500)},
      {"timeout or stall, third retry", ErrorKind::timeout, 0, "", 2, 1.0, milliseconds(4000)},
      {"503, second retry", {}, 503, "", 1, 0.75, milliseconds(1500)},
      {"500", {}, 500, "", 0, 1.0, milliseconds(1000)},
      {"599", {}, 599, "", 0, 1.0, milliseconds(1000)},
      {"429 without Retry-After", {}, 429, "", 3, 1.0, milliseconds(8000)},
      {"the backoff stops at the cap", {}, 502, "", 9, 1.0, milliseconds(60000)},
      {"429 Retry-After in seconds", {}, 429, "7", 0, 0.5, milliseconds(7000)},
      {"503 Retry-After", {}, 503, "3", 4, 0.5, milliseconds(3000)},
      {"Retry-After 0", {}, 429, "0", 0, 0.5, milliseconds(0)},
      {"Retry-After of the cap", {}, 429, "60", 0, 0.5, milliseconds(60000)},
      {"Retry-After over the cap", {}, 429, "61", 0, 1.0, {}},
      {"Retry-After of centuries", {}, 429, "99999999999999999999", 0, 1.0, {}},
      {"Retry-After as a date",
       {},
       429,
       "Sun, 06 Nov 1994 08:50:07 GMT",
       0,
       0.5,
       milliseconds(30000)},
      {"Retry-After as a date gone by",
       {},
       429,
       "Sun, 06 Nov 1994 08:49:00 GMT",
       0,
       0.5,
       milliseconds(0)},
      {"Retry-After as a date too far", {}, 429, "Sun, 06 Nov 1994 08:51:38 GMT", 0, 0.5, {}},
      {"Retry-After as an RFC 850 date",
       {},
       503,
       "Sunday, 06-Nov-94 08:50:07 GMT",
       0,
       0.5,
       milliseconds(30000)},
      {"Retry-After as an asctime date",
       {},
       503,
       "Sun Nov  6 08:50:07 1994",
       0,
       0.5,
       milliseconds(30000)},
      {"Retry-After in the year 9999", {}, 429, "Fri, 31 Dec 9999 23:59:59 GMT", 0, 1.0, {}},
      {"Retry-After as an impossible date",
       {},
       429,
       "Sun, 99 Dec 1994 99:99:99 GMT",
       0,
       1.0,
       milliseconds(1000)},
      {"Retry-After unreadable", {}, 429, "soon", 1, 1.0, milliseconds(2000)},
      {"Retry-After negative", {}, 503, "-5", 0, 1.0, milliseconds(1000)},
      {"retries spent", {}, 503, "", 2, 1.0, {}, 2},
      {"no retries asked", ErrorKind::network, 0, "", 0, 1.0, {}, 0},
      {"404", {}, 404, "", 0, 1.0, {}},
      {"403 with Retry-After", {}, 403, "1", 0, 1.0, {}},
      {"200", {}, 200, "", 0, 1.0, {}},
      {"304", {}, 304, "", 0, 1.0, {}},
      {"stopped", ErrorKind::stopped, 0, "", 0, 1.0, {}},
      {"too large", ErrorKind::tooLarge, 0, "", 0, 1.0, {}},
      {"bad answer", ErrorKind::badAnswer, 0, "", 0, 1.0, {}},
      {"disk", ErrorKind::disk, 0, "", 0, 1.0, {}},
      {"disk full", ErrorKind::diskFull, 0, "", 0, 1.0, {}},
      {"input", ErrorKind::input, 0, "", 0, 1.0, {}},
  };
  for (const auto& c : cases) {
    // Only the retry count is set here; the first wait and the cap come from the policy's
    // defaults, and changing those changes the expected numbers.
    RetryPolicy policy;
    policy.retries = c.retries;
    // Built for every row, but the network fallback is never passed on when the row has no error.
    Error error{c.error.value_or(ErrorKind::network), "failed"};
    http::ResponseHead head;
    head.status = c.status;
    if (!c.retryAfter.empty()) head.headers.push_back({"retry-after", c.retryAfter});
    // Exactly one of the two pointers is non-null, matching a try that either failed or got an
    // answer.
    const auto delay = retryDelay(policy, c.retriesDone, c.error ? &error : nullptr,
                                  c.error ? nullptr : &head, now, c.jitter);
    EXPECT_EQ(delay.has_value(), c.delay.has_value()) << c.name;
    // A mismatch in presence is already reported above, and reading an empty optional would be
    // undefined.
    if (delay && c.delay) {
      EXPECT_EQ(delay->count(), c.delay->count()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovrin
