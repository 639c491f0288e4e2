#include "retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace tovrin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool isTransientStatus(long status) {
  return status == 429 || (status >= 500 && status <= 599);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

double drawJitter() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.5, 1.0)(engine);
}

}  // namespace

std::optional<milliseconds> retryAfter(const http::ResponseHead& head,
                                       std::chrono::system_clock::time_point now) {
  const auto value = http::findHeader(head.headers, "Retry-After");
  if (!value) return std::nullopt;
  if (allDigits(*value)) {
    // Beyond any cap, and short enough not to overflow.
    if (value->size() > 9) return milliseconds::max();
    return seconds(std::stol(*value));
  }
  // Curl reads the HTTP date and the two obsolete forms that a client must still accept, and
  // refuses impossible ones (a 99th of December, 99:99:99).
  const std::time_t at = ::curl_getdate(value->c_str(), nullptr);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  // Worked out in whole seconds: a date in the year 9999 lies beyond what the clock's own type
  // can hold. A day is far beyond any cap.
  const auto wait = seconds(at) - std::chrono::duration_cast<seconds>(now.time_since_epoch());
  if (wait > std::chrono::hours(24)) return milliseconds::max();
  return std::max(milliseconds(0), milliseconds(wait));
}

milliseconds backoffDelay(const RetryPolicy& policy, int retriesDone, double jitter) {
  const double doubled = static_cast<double>(policy.baseDelay.count()) *
                         static_cast<double>(1ull << std::clamp(retriesDone, 0, 40));
  const double capped = std::min(doubled, static_cast<double>(policy.cap.count()));
  return milliseconds(static_cast<milliseconds::rep>(capped * std::clamp(jitter, 0.5, 1.0)));
}

std::optional<milliseconds> retryDelay(const RetryPolicy& policy, int retriesDone,
                                       const Error* error, const http::ResponseHead* head,
                                       std::chrono::system_clock::time_point now, double jitter) {
  if (retriesDone >= policy.retries) return std::nullopt;
  if (error) {
    if (error->kind != ErrorKind::network && error->kind != ErrorKind::timeout) {
      return std::nullopt;
    }
    return backoffDelay(policy, retriesDone, jitter);
  }
  if (!head || !isTransientStatus(head->status)) return std::nullopt;
  if (const auto asked = retryAfter(*head, now)) {
    if (*asked > policy.cap) return std::nullopt;
    return *asked;
  }
  return backoffDelay(policy, retriesDone, jitter);
}

bool willRetry(const RetryPolicy& policy, int retriesDone, const http::ResponseHead& head) {
  return retryDelay(policy, retriesDone, nullptr, &head, std::chrono::system_clock::now(), 1.0)
      .has_value();
}

namespace retry_detail {

std::optional<milliseconds> nextDelay(const RetryPolicy& policy, int retriesDone,
                                      const Error* error, const http::ResponseHead* head) {
  if (retriesDone >= policy.retries) return std::nullopt;  // no random draw for the usual case
  return retryDelay(policy, retriesDone, error, head, std::chrono::system_clock::now(),
                    drawJitter());
}

bool waitFor(const RetryPolicy& policy, milliseconds delay, const StopToken& stop) {
  if (stop.stop_requested()) return false;
  if (policy.wait) return policy.wait(delay, stop);
  std::mutex mutex;
  ConditionVariable woken;
  std::unique_lock lock(mutex);
  // Nothing but the stop ends the wait early: the predicate holds only once a stop is asked.
  (void)woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

Error stoppedWaiting() {
  return Error{ErrorKind::stopped, "stopped while waiting to try again"};
}

}  // namespace retry_detail
}  // namespace tovrin
