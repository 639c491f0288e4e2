#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "job/events.h"

// Whether a run that nobody watches needs the user, and for what: the desktop notice it ends
// with, decided from what the run said and from the home's last whole backup.
namespace tovrin::notify {

using Clock = std::chrono::system_clock;

// A home whose last whole backup is older than this is told so, whatever the run did.
inline constexpr std::chrono::hours kWholeBackupLimit{14 * 24};

// What a run ended with, as far as a notice cares.
struct RunOutcome {
  enum class End {
    finished,  // RunFinished: `summary` holds what became of the posts
    failed,    // RunFailed, or the catalogue refused the run
    stopped,   // the program asked the run to stop: nothing the user needs to hear
  };
  End end = End::failed;
  job::RunSummary summary{};
  bool loggedIn = true;  // false for a run that said NotLoggedIn
};

// The home's last whole backup, as the record of it holds (none: never, or not known); `now`,
// and how old it may be before the user hears of it.
struct WholeBackupAge {
  std::optional<Clock::time_point> last{};
  Clock::time_point now = Clock::now();
  std::chrono::hours limit = kWholeBackupLimit;
};

// A run that counts as a whole backup: the whole list read, with the login, and every post
// saved or skipped on purpose, as the disk confirmed. A run without the login lists only the
// public posts, so it is never one.
bool isWholeBackup(const RunOutcome& run);

// What the notice says, each part when it applies. The words are messages::noticeSummary's and
// noticeBody's.
struct Notice {
  bool failed = false;        // the run failed, or the list could not be read whole
  std::size_t notSaved = 0;   // posts not saved
  bool withoutLogin = false;  // private posts were not fetched
  // Whole days since the last whole backup, when that is longer ago than the limit.
  std::optional<std::int64_t> daysSinceWhole{};
};

// The notice for the run, or none when it has nothing the user must hear: a whole backup, or a
// stopped one while the last whole backup is recent (or none was ever made, where the failures
// of the runs themselves are what is told).
std::optional<Notice> decideNotice(const RunOutcome& run, const WholeBackupAge& age);

}  // namespace tovrin::notify
