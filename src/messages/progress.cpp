#include "messages/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace tovrin::messages {

std::string byteText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Rounded to one decimal, 1023.95 KB would read "1024.0 KB": it is 1.0 MB.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string statusText(const Progress& progress) {
  if (!progress.listed) return {};
  std::string text = std::to_string(progress.done) + "/" + std::to_string(progress.total) +
                     " 완료 · 실패 " + std::to_string(progress.failed) + " · " +
                     byteText(progress.saved);
  if (progress.running) text += " · " + byteText(progress.perSecond) + "/s";
  return text;
}

std::string timeLeftText(std::chrono::seconds left) {
  const long long s = std::max<long long>(left.count(), 0);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, " · 남은 시간 %lld:%02lld:%02lld", s / 3600, s / 60 % 60,
                  s % 60);
  } else {
    std::snprintf(text, sizeof text, " · 남은 시간 %lld:%02lld", s / 60, s % 60);
  }
  return text;
}

void ProgressMeter::reset(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::uint64_t sequence = progress_.sequence;
  progress_ = Progress{};
  progress_.sequence = sequence;
  start_ = now;
  lastTaken_.reset();
  slots_.fill(0);
  lastSlot_ = 0;
}

void ProgressMeter::listed(std::size_t total) {
  std::lock_guard lock(mutex_);
  progress_.listed = true;
  progress_.total = total;
}

void ProgressMeter::received(std::uint64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  slots_[slotAt(now) % kSlots] += bytes;
}

void ProgressMeter::mediumSaved(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  progress_.saved += bytes;
}

bool ProgressMeter::postDone(bool failed) {
  std::lock_guard lock(mutex_);
  ++progress_.done;
  if (failed) ++progress_.failed;
  return progress_.listed && progress_.done == progress_.total;
}

std::optional<Progress> ProgressMeter::take(Clock::time_point now, bool force, bool ended) {
  std::lock_guard lock(mutex_);
  // Once the run has ended, the last snapshot stands: a look taken later would hide it.
  if (!progress_.running && !ended) return std::nullopt;
  if (!force && lastTaken_ && now - *lastTaken_ < kInterval) return std::nullopt;
  lastTaken_ = now;

  const std::size_t slot = slotAt(now);
  // The slots kept cover from the oldest one's start to now; early in a run, less than that.
  const std::size_t oldest = slot >= kSlots ? slot - (kSlots - 1) : 0;
  const auto span =
      std::max<Clock::duration>(now - (start_ + kSlot * static_cast<long long>(oldest)), kSlot);
  const std::uint64_t bytes = std::accumulate(slots_.begin(), slots_.end(), std::uint64_t{0});
  const double seconds = std::chrono::duration<double>(span).count();
  progress_.perSecond =
      static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) / seconds));
  progress_.running = !ended;
  ++progress_.sequence;
  return progress_;
}

std::size_t ProgressMeter::slotAt(Clock::time_point now) {
  // A clock read on another thread just before reset() may be earlier than the start.
  const auto since = std::max<Clock::duration>(now - start_, Clock::duration::zero());
  const auto slot = static_cast<std::size_t>(since / kSlot);
  if (slot > lastSlot_) {
    for (std::size_t s = lastSlot_ + 1; s <= slot && s <= lastSlot_ + kSlots; ++s) {
      slots_[s % kSlots] = 0;
    }
    lastSlot_ = slot;
  }
  // A chunk counted late, on a thread that read the clock before another, goes to the newest
  // slot rather than to one that has been reused.
  return lastSlot_;
}

}  // namespace tovrin::messages
