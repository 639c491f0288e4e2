/*
 * Picks three kinds of event out of the run's stream and queues one report for each; other events
 * fall through, and what the reporter returns is dropped, so it never reaches the run.
 */
#include "analytics/run_reports.h"

#include <string>

namespace tovrin::analytics {

void RunReports::onEvent(const job::Event& event) {
  if (const auto* listed = std::get_if<job::ListComplete>(&event)) {
    (void)reporter_.event("download", "total", std::to_string(listed->total));
  } else if (const auto* medium = std::get_if<job::MediumRequested>(&event)) {
    (void)reporter_.eventAlongside("download", medium->kind == MediaKind::video ? "video" : "photo",
                                   medium->postID);
  } else if (std::holds_alternative<job::RunFinished>(event)) {
    (void)reporter_.event("download", "complete", "");
  }
}

}  // namespace tovrin::analytics
