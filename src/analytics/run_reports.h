#pragma once

#include "analytics/analytics.h"
#include "job/events.h"

namespace tovrin::analytics {

// Turns a backup run's events into its usage reports: "total" once the list is in, "photo" or
// "video" as each medium is asked for, "complete" once the run has finished. Queuing a report
// never waits for the collector, so it can hear the events on the job's threads. The session
// (app/backup_session.h) adds it first, so that "complete" is queued before the front end hears
// that the run has ended, and before any report of a click that follows.
class RunReports final : public job::Observer {
 public:
  explicit RunReports(Analytics& reporter) : reporter_(reporter) {}
  void onEvent(const job::Event& event) override;

 private:
  Analytics& reporter_;
};

}  // namespace tovrin::analytics
