#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "http.h"
#include "result.h"
#include "stop_token.h"

// Trying a request again after a failure that may pass: a connection refused or broken off, a
// timeout or a stall, an answer 5xx or 429. The pager and the downloader both go through
// withRetries(), so what counts as passing and how long to wait is decided here only.
namespace tovrin {

struct RetryPolicy {
  // Tries after the first. Zero: exactly one request, whatever its outcome.
  int retries = 0;
  // The wait before the first retry; it doubles for each later one, up to `cap`, and each wait
  // is drawn between half of it and all of it, so that workers that failed together do not
  // come back together.
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds cap{60000};
  // Waits `delay` unless a stop comes first; false when stopped. Empty: a wait on a condition
  // variable that the stop token wakes. Tests put their own here to see the waits chosen.
  std::function<bool(std::chrono::milliseconds delay, const StopToken& stop)> wait;
};

// How long to wait before trying again, after `retriesDone` retries, an attempt that ended
// with `error` (when not null) or with the answer `head`; nothing when it is not tried again.
// A Retry-After on a 429 or 5xx answer (seconds or an HTTP date, measured from `now`) is
// waited exactly; one that asks for longer than `cap` is not waited for at all: the answer
// stands, since trying before the service wants it back would only be refused again. `jitter`
// is the fraction of the backoff waited, between 0.5 and 1.
std::optional<std::chrono::milliseconds> retryDelay(const RetryPolicy& policy, int retriesDone,
                                                    const Error* error,
                                                    const http::ResponseHead* head,
                                                    std::chrono::system_clock::time_point now,
                                                    double jitter);

// The wait that the answer's Retry-After asks for (seconds or an HTTP date, measured from
// `now`); nothing when it has none that can be read. One beyond any cap (a day or more, or a
// number too long to hold) reads as milliseconds::max().
std::optional<std::chrono::milliseconds> retryAfter(const http::ResponseHead& head,
                                                    std::chrono::system_clock::time_point now);

// The wait after `retriesDone` retries when the service names none: the base delay doubled for
// each, up to the cap, times `jitter` (between 0.5 and 1).
std::chrono::milliseconds backoffDelay(const RetryPolicy& policy, int retriesDone, double jitter);

// Whether an attempt that got the answer `head` will be tried again: its body is then of no
// interest to anyone.
bool willRetry(const RetryPolicy& policy, int retriesDone, const http::ResponseHead& head);

namespace retry_detail {

std::optional<std::chrono::milliseconds> nextDelay(const RetryPolicy& policy, int retriesDone,
                                                   const Error* error,
                                                   const http::ResponseHead* head);
// False when the stop came first.
bool waitFor(const RetryPolicy& policy, std::chrono::milliseconds delay, const StopToken& stop);
Error stoppedWaiting();

inline const http::ResponseHead& headOf(const http::ResponseHead& head) {
  return head;
}
inline const http::ResponseHead& headOf(const http::Response& response) {
  return response.head;
}

}  // namespace retry_detail

// Runs `attempt(retriesDone)` until its outcome is not one to try again, or the policy's
// retries are spent, and gives the last outcome: a request that succeeds on a retry reads as if
// it had succeeded at once. A stop during a wait ends it at once with a `stopped` error.
// `beforeWait`, when given, hears of each wait before it begins: the number of the retry it
// leads to (1 for the first) and its length.
template <class Attempt>
auto withRetries(
    const RetryPolicy& policy, const StopToken& stop, Attempt attempt,
    const std::function<void(int retry, std::chrono::milliseconds delay)>& beforeWait = {})
    -> decltype(attempt(0)) {
  for (int retriesDone = 0;; ++retriesDone) {
    auto outcome = attempt(retriesDone);
    const Error* error = outcome ? nullptr : &outcome.error();
    const http::ResponseHead* head = outcome ? &retry_detail::headOf(outcome.value()) : nullptr;
    const auto delay = retry_detail::nextDelay(policy, retriesDone, error, head);
    if (!delay) return outcome;
    if (beforeWait) beforeWait(retriesDone + 1, *delay);
    if (!retry_detail::waitFor(policy, *delay, stop)) return retry_detail::stoppedWaiting();
  }
}

}  // namespace tovrin
