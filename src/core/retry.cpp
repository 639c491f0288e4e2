#include "retry.h"

#include <algorithm>
#include <array>
#include <cctype>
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

// "Sun, 06 Nov 1994 08:49:37 GMT", the one form of date that HTTP senders may use.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  auto number = [&s](std::size_t at, std::size_t length) -> std::optional<int> {
    std::string_view digits = s.substr(at, length);
    if (!allDigits(digits)) return std::nullopt;
    return std::stoi(std::string(digits));
  };
  const auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  if (month == kMonths.end() || !day || !year || !hour || !minute || !second) return std::nullopt;
  std::tm t{};
  t.tm_year = *year - 1900;
  t.tm_mon = static_cast<int>(month - kMonths.begin());
  t.tm_mday = *day;
  t.tm_hour = *hour;
  t.tm_min = *minute;
  t.tm_sec = *second;
  const std::time_t at = ::timegm(&t);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(at);
}

// The wait that a Retry-After asks for; nothing when the answer has none that can be read.
std::optional<milliseconds> retryAfter(const http::ResponseHead& head,
                                       std::chrono::system_clock::time_point now) {
  const auto value = http::findHeader(head.headers, "Retry-After");
  if (!value) return std::nullopt;
  if (allDigits(*value)) {
    // Beyond any cap, and short enough not to overflow.
    if (value->size() > 9) return milliseconds::max();
    return seconds(std::stol(*value));
  }
  if (const auto date = parseHttpDate(*value)) {
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(*date - now));
  }
  return std::nullopt;
}

milliseconds backoff(const RetryPolicy& policy, int retriesDone, double jitter) {
  const double doubled = static_cast<double>(policy.baseDelay.count()) *
                         static_cast<double>(1ull << std::clamp(retriesDone, 0, 40));
  const double capped = std::min(doubled, static_cast<double>(policy.cap.count()));
  return milliseconds(static_cast<milliseconds::rep>(capped * std::clamp(jitter, 0.5, 1.0)));
}

double drawJitter() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.5, 1.0)(engine);
}

}  // namespace

std::optional<milliseconds> retryDelay(const RetryPolicy& policy, int retriesDone,
                                       const Error* error, const http::ResponseHead* head,
                                       std::chrono::system_clock::time_point now, double jitter) {
  if (retriesDone >= policy.retries) return std::nullopt;
  if (error) {
    if (error->kind != ErrorKind::network && error->kind != ErrorKind::timeout) {
      return std::nullopt;
    }
    return backoff(policy, retriesDone, jitter);
  }
  if (!head || !isTransientStatus(head->status)) return std::nullopt;
  if (const auto asked = retryAfter(*head, now)) {
    if (*asked > policy.cap) return std::nullopt;
    return *asked;
  }
  return backoff(policy, retriesDone, jitter);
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
