#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>

#include "http.h"
#include "result.h"
#include "retry.h"
#include "stop_token.h"

// The pace of a run's requests: one object for the whole run, which the pager and every download
// slot go through before each request is sent, so that the service sees one polite client
// rather than eleven. It also holds what the service said about that pace: a 429 or 503 holds
// every request until the wait it asked for has passed, and slows the run for the rest of its
// length; a wait longer than a run gives ends the run's requests altogether.
namespace tovrin {

// Hears what the service asked of the run's pace, on the thread whose request was answered,
// outside the pacer's lock.
class PaceObserver {
 public:
  virtual ~PaceObserver() = default;
  // The run's first 429 or 503: no request goes out for `wait`, and the run is slower after it.
  virtual void slowedDown(std::chrono::milliseconds wait) = 0;
  // The service asked for a wait longer than a run gives: no request goes out in this run any
  // more, and the service wants none before `until`. Heard once.
  virtual void waitTooLong(std::chrono::system_clock::time_point until) = 0;
};

// How often the pacer lets a request go when the run asked for no cap and the service has not
// refused one: always, at once. The first refusal starts a cap at half the rate the service saw
// over the last `kObservedWindow` (a fixed start could be faster than what it refused), and each
// refusal of a request sent at the pace as it stood halves it again, down to `kSlowestRate`.
class RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kObservedWindow{10};
  static constexpr double kSlowestRate = 0.1;  // a request every ten seconds
  // A wait asked for beyond this (or of no length that can be read) is kept as this long: a
  // later run of the home tries again then.
  static constexpr std::chrono::hours kLongestWait{24 * 7};

  // `rate`: requests per second for the whole run; 0: no cap. `policy`: the waits of the
  // retry rule, whose cap is the longest wait a run gives and whose backoff is waited after a
  // refusal that names no wait. `jitter`: the fraction of the interval waited after each
  // request, drawn between 0.9 and 1.1 (so that a run's requests fall evenly but not like
  // clockwork); empty: drawn at random.
  explicit RequestPacer(double rate = 0, RetryPolicy policy = {},
                        std::function<double()> jitter = {});
  RequestPacer(const RequestPacer&) = delete;
  RequestPacer& operator=(const RequestPacer&) = delete;

  // Null: nobody listens. Set before the run's first request.
  void setObserver(PaceObserver* observer) { observer_ = observer; }

  // Whether a request may go at `now`: then its turn is taken (`granted`); otherwise not before
  // `notBefore`.
  struct Turn {
    bool granted = false;
    Clock::time_point notBefore{};
  };
  Turn claim(Clock::time_point now);

  // Waits for a request's turn and takes it: the time it was taken. A `stopped` error when the
  // stop comes first (it ends the wait at once), a `busy` one once the service has asked for a
  // wait longer than a run gives.
  Result<Clock::time_point> acquire(const StopToken& stop);

  // The request whose turn was taken at `sentAt` got the answer `head`. A 429 or 503 holds
  // every request for its Retry-After (or the retry rule's backoff when it names none), or ends
  // the run's requests when it asks for longer than the rule's cap.
  void answered(const http::ResponseHead& head, Clock::time_point sentAt, Clock::time_point now,
                std::chrono::system_clock::time_point wallNow);

  // Requests per second as the run stands; 0: no cap.
  double rate() const;
  // The time the service named, once it asked for a wait longer than a run gives.
  std::optional<std::chrono::system_clock::time_point> waitAsked() const;

 private:
  Turn claimLocked(Clock::time_point now);
  double observedRate(Clock::time_point now) const;
  double drawJitter();

  const RetryPolicy policy_;
  const std::function<double()> jitter_;
  PaceObserver* observer_ = nullptr;

  mutable std::mutex mutex_;
  ConditionVariable changed_;
  double rate_;
  Clock::time_point next_{};  // the earliest turn the rate allows
  Clock::time_point hold_{};  // no turn before this: the service asked for a wait
  // The last slow-down: a refusal of a request sent before it was of the pace it has mended.
  std::optional<Clock::time_point> slowedAt_;
  int slowDowns_ = 0;
  std::optional<std::chrono::system_clock::time_point> waitAsked_;
  std::deque<Clock::time_point> recent_;  // turns within kObservedWindow, while there is no cap
  std::mt19937 engine_{std::random_device{}()};
};

// Whether an answer is the service asking the run to slow down.
inline bool asksToSlowDown(long status) {
  return status == 429 || status == 503;
}

}  // namespace tovrin
