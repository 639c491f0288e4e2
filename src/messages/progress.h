#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "job/events.h"

namespace tovrin::messages {

// A run's progress as both programs show it: under the window's log, and on tovrin-cli's
// status line.
struct Progress {
  bool listed = false;          // the list has been read, so `total` is known
  std::size_t total = 0;        // posts to download
  std::size_t done = 0;         // posts finished with, those found saved before included
  std::size_t failed = 0;       // of them, posts not saved, counted as the summary counts them
  std::uint64_t saved = 0;      // bytes of the media saved
  std::uint64_t perSecond = 0;  // bytes received per second, lately
  bool running = true;          // once the run has ended there is no speed to show
  // How long the posts still to be fetched may take, at the pace of those fetched so far (posts
  // found saved before took no time and are no guide); nothing until one has been fetched.
  std::optional<std::chrono::seconds> timeLeft;
  // A transfer has received nothing for ProgressMeter::kQuietFor: the service keeps the run
  // waiting, and the user should see that it is not the program.
  bool waiting = false;
  std::uint64_t sequence = 0;  // a later snapshot has a larger number
};

// "512 B", "1.5 KB", "34.5 MB", "1.2 GB" (units of 1024): the bytes of the run's status line and
// of the check's.
std::string byteText(std::uint64_t bytes);
// "12/100 완료 · 실패 1 · 34.5 MB · 1.2 MB/s", without the speed once the run has ended, and
// nothing before the list has been read; " · 응답 대기 중" after it while a transfer waits.
std::string statusText(const Progress& progress);

// " · 남은 시간 0:42" (or "1:02:05"): how long the rest of the run may take.
std::string timeLeftText(std::chrono::seconds left);

// Counts a run's progress from its events, on the job's threads, and says when the window is
// due a new look at it. Chunks of up to ten transfers arrive many times a millisecond; the window
// needs a few updates a second, each one hop to the GUI thread. Both programs count with it, so
// that the status line and the summary agree. Any thread.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{200};
  static constexpr std::chrono::milliseconds kSlot{100};
  static constexpr std::size_t kSlots = 20;  // the speed is that of the last two seconds
  // A transfer that has received nothing for this long is shown waiting.
  static constexpr std::chrono::seconds kQuietFor{5};

  // Forgets the last run: a new one starts at `now`.
  void reset(Clock::time_point now);
  // Counts one event of the run, heard at `now`. A snapshot when one is due: kInterval after
  // the last one, and at once when the list is in, the last post is done or the run has ended.
  std::optional<Progress> hear(const job::Event& event, Clock::time_point now);

  // A snapshot when one is due: `force`d, or kInterval after the last one taken. An `ended`
  // snapshot is of the run as it ended; after it, until reset(), only another ended one is.
  std::optional<Progress> take(Clock::time_point now, bool force = false, bool ended = false);

 private:
  // Clears the slots that have passed since the last one used. With the lock held.
  std::size_t slotAt(Clock::time_point now);

  // Each with the lock held.
  void startOver(Clock::time_point now);
  void listed(std::size_t total, Clock::time_point now);
  void received(std::uint64_t bytes, Clock::time_point now);
  // Whether that was the last post of the list.
  bool postDone(bool failed, bool fetched);
  void finished(const job::RunSummary& summary);

  std::mutex mutex_;
  Progress progress_;
  std::size_t foundSaved_ = 0;  // posts done without a fetch: their file was there already
  Clock::time_point start_{};
  std::optional<Clock::time_point> lastTaken_;
  std::array<std::uint64_t, kSlots> slots_{};  // bytes received, by kSlot since start_
  std::size_t lastSlot_ = 0;
  // The transfers under way, by post and medium: when each last received anything.
  std::map<std::pair<std::string, MediaKind>, Clock::time_point> lastHeard_;
};

}  // namespace tovrin::messages
