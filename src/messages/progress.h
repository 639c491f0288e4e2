#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// How far a run is, as both programs show it.
namespace tovrin::messages {

struct Progress {
  std::size_t done = 0;   // posts finished, whatever became of them
  std::size_t total = 0;  // posts to download
  std::size_t failed = 0;
  std::uint64_t bytes = 0;  // received so far
  double bytesPerSecond = 0;
  std::optional<std::chrono::seconds> timeLeft;
};

// "12/100 완료 · 실패 1 · 34.5 MB · 1.2 MB/s", and " · 남은 시간 0:42" when the time left is known.
std::string progressLine(const Progress& progress);

// "999 B", "1.5 KB", "34.5 MB", "1.2 GB": powers of 1,024, one decimal above bytes.
std::string formatBytes(std::uint64_t bytes);

// The speed over the last few seconds, from samples of the bytes received so far.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateMeter(Clock::duration window = std::chrono::seconds(2)) : window_(window) {}
  void sample(Clock::time_point at, std::uint64_t bytesSoFar);
  double bytesPerSecond() const;

 private:
  const Clock::duration window_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace tovrin::messages
