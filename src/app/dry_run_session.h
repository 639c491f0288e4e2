#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "core/settings.h"
#include "core/stop_token.h"
#include "job/events.h"
#include "job/job.h"

namespace tovrin::app {

// A dry run of one home: what a backup would do, found without doing it.
struct DryRunOptions {
  std::string homeID;
  std::string cookie;  // the login; empty: none
  std::string folder;  // the home's folder, which may not exist
  ServiceSettings service = defaultServiceSettings();
  StopToken stop{};
};

struct DryRunReport {
  job::BackupPlan plan;
  // The catalogue is there but could not be read: the plan knows its posts by the folder's file
  // names alone.
  std::optional<Error> catalogUnread{};
};

// Runs the dry run on the calling thread: the home's catalogue read, if it has one (only read:
// the home is not held, and nothing of it is changed), then its list read as a run reads it and
// told to `frontEnd` as a run's (see job::planBackup), and, for a run without a login, NotLoggedIn
// once the list is in. It makes no folder and no catalogue, writes no file, fetches no medium
// and sends no report. The plan, or job::planBackup's error.
Result<DryRunReport> runDryRunSession(const DryRunOptions& options, job::Observer& frontEnd);

}  // namespace tovrin::app
