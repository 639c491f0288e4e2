#include "pacer.h"

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

using std::chrono::milliseconds;

RequestPacer::Clock::duration intervalOf(double rate, double jitter) {
  return std::chrono::duration_cast<RequestPacer::Clock::duration>(
      std::chrono::duration<double>(std::clamp(jitter, 0.9, 1.1) / rate));
}

}  // namespace

RequestPacer::RequestPacer(double rate, RetryPolicy policy, std::function<double()> jitter)
    : policy_(std::move(policy)),
      jitter_(std::move(jitter)),
      rate_(std::isfinite(rate) && rate > 0 ? rate : 0) {}

double RequestPacer::drawJitter() {
  if (jitter_) return jitter_();
  return std::uniform_real_distribution<double>(0.9, 1.1)(engine_);
}

RequestPacer::Turn RequestPacer::claimLocked(Clock::time_point now) {
  const Clock::time_point at = std::max(next_, hold_);
  if (at > now) return {false, at};
  if (rate_ > 0) {
    // From the turn taken, not from the one due: a request that comes late (a slot busy with a
    // large file) does not buy the next one an early turn, so the requests never bunch up.
    next_ = now + intervalOf(rate_, drawJitter());
  } else {
    recent_.push_back(now);
    while (!recent_.empty() && recent_.front() + kObservedWindow < now) recent_.pop_front();
  }
  return {true, now};
}

RequestPacer::Turn RequestPacer::claim(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return claimLocked(now);
}

Result<RequestPacer::Clock::time_point> RequestPacer::acquire(const StopToken& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop.stop_requested()) return Error{ErrorKind::stopped, "stopped"};
    if (waitAsked_) {
      return Error{ErrorKind::busy, "not tried: the service asked the run to wait"};
    }
    const Clock::time_point now = Clock::now();
    const Turn turn = claimLocked(now);
    if (turn.granted) return turn.notBefore;
    // Woken early by a wait asked for longer than a run gives, which ends every wait at once;
    // a longer hold set meanwhile is found when the turn is claimed again.
    (void)changed_.wait_until(lock, stop, turn.notBefore,
                              [this] { return waitAsked_.has_value(); });
  }
}

double RequestPacer::observedRate(Clock::time_point now) const {
  if (recent_.empty()) return kSlowestRate;
  // Over at least a second: the few requests of a run's first moments are no rate.
  const auto span = std::max<Clock::duration>(now - recent_.front(), std::chrono::seconds(1));
  return static_cast<double>(recent_.size()) / std::chrono::duration<double>(span).count();
}

void RequestPacer::answered(const http::ResponseHead& head, Clock::time_point sentAt,
                            Clock::time_point now, std::chrono::system_clock::time_point wallNow) {
  if (!asksToSlowDown(head.status)) return;
  const std::optional<milliseconds> asked = retryAfter(head, wallNow);
  bool first = false;
  std::optional<std::chrono::system_clock::time_point> tooLong;
  milliseconds wait{0};
  {
    std::lock_guard lock(mutex_);
    if (waitAsked_) return;  // nothing more goes out: no pace to mend
    if (asked && *asked > policy_.cap) {
      const auto longest = std::chrono::duration_cast<milliseconds>(kLongestWait);
      waitAsked_ = wallNow + std::min(*asked, longest);
      tooLong = waitAsked_;
    } else {
      // The requests that were under way when the service refused were sent at the old pace:
      // their refusals are of the same fault, and slow the run no further, nor lengthen the
      // backoff.
      const bool ofThePace = !slowedAt_ || sentAt >= *slowedAt_;
      wait = asked ? *asked : backoffDelay(policy_, ofThePace ? slowDowns_ : slowDowns_ - 1, 1.0);
      first = !slowedAt_;
      hold_ = std::max(hold_, now + wait);
      if (ofThePace) {
        rate_ = std::max(kSlowestRate, (rate_ > 0 ? rate_ : observedRate(now)) / 2);
        slowedAt_ = now;
        ++slowDowns_;
        recent_.clear();
      }
    }
  }
  if (tooLong) changed_.notify_all();
  if (!observer_) return;
  if (first) observer_->slowedDown(wait);
  if (tooLong) observer_->waitTooLong(*tooLong);
}

double RequestPacer::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

std::optional<std::chrono::system_clock::time_point> RequestPacer::waitAsked() const {
  std::lock_guard lock(mutex_);
  return waitAsked_;
}

}  // namespace tovrin
