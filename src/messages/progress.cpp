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
  if (progress.running && progress.waiting) text += " · 응답 대기 중";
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
  startOver(now);
}

void ProgressMeter::startOver(Clock::time_point now) {
  const std::uint64_t sequence = progress_.sequence;
  progress_ = Progress{};
  progress_.sequence = sequence;
  foundSaved_ = 0;
  start_ = now;
  lastTaken_.reset();
  slots_.fill(0);
  lastSlot_ = 0;
  lastHeard_.clear();
}

std::optional<Progress> ProgressMeter::hear(const job::Event& event, Clock::time_point now) {
  bool due = false;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    if (const auto* bytes = std::get_if<job::BytesReceived>(&event)) {
      received(bytes->bytes, now);
      lastHeard_[{bytes->postID, bytes->kind}] = now;
    } else if (const auto* asked = std::get_if<job::MediumRequested>(&event)) {
      lastHeard_[{asked->postID, asked->kind}] = now;
    } else if (const auto* list = std::get_if<job::ListComplete>(&event)) {
      listed(list->total, now);
      due = true;
    } else if (const auto* medium = std::get_if<job::MediaFinished>(&event)) {
      lastHeard_.erase({medium->postID, medium->kind});
      if (const auto* saved = std::get_if<SavedFile>(&medium->outcome)) {
        progress_.saved += saved->bytes;
      }
    } else if (std::holds_alternative<job::AlreadySaved>(event)) {
      due = postDone(false, false);
    } else if (const auto* post = std::get_if<job::PostFinished>(&event)) {
      // The summary's own test: a medium refused or failed leaves the post not saved.
      const bool failed =
          std::any_of(post->media.begin(), post->media.end(),
                      [](const job::MediaResult& m) { return notSaved(m.outcome); });
      due = postDone(failed, true);
    } else if (const auto* run = std::get_if<job::RunFinished>(&event)) {
      finished(run->summary);
      ended = true;
    } else {
      ended = std::holds_alternative<job::RunFailed>(event) ||
              std::holds_alternative<job::RunStopped>(event);
    }
  }
  return take(now, due || ended, ended);
}

// The downloads start once the list is in: the speed and the time left count from here.
void ProgressMeter::listed(std::size_t total, Clock::time_point now) {
  startOver(now);
  progress_.listed = true;
  progress_.total = total;
}

void ProgressMeter::received(std::uint64_t bytes, Clock::time_point now) {
  slots_[slotAt(now) % kSlots] += bytes;
}

bool ProgressMeter::postDone(bool failed, bool fetched) {
  ++progress_.done;
  if (failed) ++progress_.failed;
  if (!fetched) ++foundSaved_;
  return progress_.listed && progress_.done == progress_.total;
}

// The run's own account has the last word: posts never tried once the disk was full are not
// saved too, though no event said so of each.
void ProgressMeter::finished(const job::RunSummary& summary) {
  progress_.done = summary.saved + summary.skipped + summary.failed;
  progress_.failed = summary.failed;
  progress_.saved = summary.bytes;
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
  progress_.waiting = std::any_of(lastHeard_.begin(), lastHeard_.end(), [&](const auto& heard) {
    return now - heard.second >= kQuietFor;
  });
  progress_.timeLeft.reset();
  const std::size_t fetched = progress_.done - foundSaved_;
  if (progress_.running && fetched > 0 && progress_.done < progress_.total) {
    const auto perPost = (now - start_) / fetched;
    progress_.timeLeft = std::chrono::duration_cast<std::chrono::seconds>(
        perPost * (progress_.total - progress_.done));
  }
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
