#include "messages/progress.h"

#include <cstdio>

namespace tovrin::messages {

std::string formatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string progressLine(const Progress& p) {
  std::string line = std::to_string(p.done) + "/" + std::to_string(p.total) + " 완료 · 실패 " +
                     std::to_string(p.failed) + " · " + formatBytes(p.bytes) + " · " +
                     formatBytes(static_cast<std::uint64_t>(p.bytesPerSecond)) + "/s";
  if (p.timeLeft) {
    const auto seconds = p.timeLeft->count();
    char left[32];
    if (seconds >= 3600) {
      std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                    static_cast<long long>(seconds / 60 % 60),
                    static_cast<long long>(seconds % 60));
    } else {
      std::snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(seconds / 60),
                    static_cast<long long>(seconds % 60));
    }
    line += std::string(" · 남은 시간 ") + left;
  }
  return line;
}

void RateMeter::sample(Clock::time_point at, std::uint64_t bytesSoFar) {
  samples_.emplace_back(at, bytesSoFar);
  // Keep one sample older than the window, so that the rate always spans all of it.
  while (samples_.size() > 2 && at - samples_[1].first >= window_) samples_.pop_front();
}

double RateMeter::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const auto& [from, fromBytes] = samples_.front();
  const auto& [to, toBytes] = samples_.back();
  const double seconds = std::chrono::duration<double>(to - from).count();
  if (seconds <= 0 || toBytes < fromBytes) return 0;
  return static_cast<double>(toBytes - fromBytes) / seconds;
}

}  // namespace tovrin::messages
