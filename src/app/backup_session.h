#pragma once

#include <optional>
#include <string>

#include "analytics/analytics.h"
#include "core/result.h"
#include "core/settings.h"
#include "core/stop_token.h"
#include "job/events.h"

// Where one run is put together, once, for every front end: the window and tovrin-cli only
// say what to back up and show the events that come back.
namespace tovrin::app {

// One backup of one home.
struct BackupOptions {
  std::string homeID;
  std::string cookie;  // the login; empty: none
  std::string folder;  // the home's folder
  bool skipExisting = false;
  bool sidecars = false;  // an XMP sidecar beside each medium
  bool album = false;     // the offline album, built once the run has ended
  // Nobody watches the run (a scheduled one): its log lines are kept in the catalogue with it.
  bool unattended = false;
  // A desktop notice once the run has ended, when it needs the user: it failed, left posts
  // unsaved, had no login, or the home's last whole backup is old (see app/run_notice.h).
  bool notices = false;
  // The login kept for scheduled runs was asked for and could not be had: told before the run.
  std::optional<job::KeptLoginUnavailable> keptLoginTrouble{};
  ServiceSettings service = defaultServiceSettings();
  StopToken stop{};
};

// Runs the backup on the calling thread. The home's folder is made and its catalogue opened
// first, holding the home for the whole run; then the job runs with its listeners, each hearing
// an event before the next: the usage reports, the catalogue, the sidecars, the album and last
// `frontEnd`, so that what the run did is kept before it is shown to have ended. Then the steps
// after it: the catalogue settled and closed, freeing the home, and a folder made for a home the
// service does not know removed again. Everything the run does reaches `frontEnd` as events of
// the one stream, the session's own among the job's (see job/events.h). The job's result, or
// the catalogue's refusal (then no run started). An unattended run is kept in its catalogue with
// every line `frontEnd` was told, once the album and the catalogue's last words have been said.
// A whole backup is recorded as the home's last one; with `notices`, the desktop notice the run
// needs is shown last of all, its click waited for a while (see notify::showNotice), and whether
// it could be shown changes nothing.
Status runBackupSession(const BackupOptions& options, analytics::Analytics& reporter,
                        job::Observer& frontEnd);

}  // namespace tovrin::app
