#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job/events.h"
#include "notify/desktop_notice.h"
#include "notify/notice.h"

// What a run ended with, for the record of the home's last whole backup and for the desktop
// notice of a run nobody watches.
namespace tovrin::app {

// Hears how the run ends, and why when it failed, from any of the job's threads.
class RunEnding final : public job::Observer {
 public:
  // `loggedIn`: the run has the login (NotLoggedIn goes to the front end alone).
  explicit RunEnding(bool loggedIn) { outcome_.loggedIn = loggedIn; }
  void onEvent(const job::Event& event) override;

  // Once the run is over. A run that never said how it ended counts as failed.
  notify::RunOutcome outcome() const;
  // The run's own lines of why it failed or read the list only in part.
  std::vector<std::string> reasons() const;

 private:
  mutable std::mutex mutex_;
  notify::RunOutcome outcome_;
  std::vector<std::string> reasons_;
};

// The notice the run needs, in words (none when it needs none): `lastWhole` is the home's last
// whole backup as recorded before the run.
std::optional<notify::DesktopNotice> runNotice(const RunEnding& ending, const std::string& homeID,
                                               std::optional<notify::Clock::time_point> lastWhole,
                                               notify::Clock::time_point now);

// Shows the notice the run needs, if any. A notice that cannot be shown changes nothing of
// the run: its error is left at that.
void sendRunNotice(const RunEnding& ending, const std::string& homeID,
                   std::optional<notify::Clock::time_point> lastWhole,
                   const notify::NoticeOptions& options);

}  // namespace tovrin::app
