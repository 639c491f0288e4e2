/*
 * Turns a run's events into how it ended, and that into a desktop notice when one is due. Events
 * reach RunEnding, which under its mutex keeps the latest end and gathers the rendered lines of
 * what went wrong. After the run, runNotice reads copies of both, and sendRunNotice shows what it
 * returns.
 */
#include "app/run_notice.h"

#include "messages/messages.h"
#include "messages/notice_lines.h"

namespace tovrin::app {
namespace {

// Keeps the log lines of the events that say why a run failed.
class ReasonLines final : public messages::LineSink {
 public:
  // Lines go straight into the caller's vector, which must outlive the sink; onEvent makes one
  // sink per event, while it holds the mutex.
  explicit ReasonLines(std::vector<std::string>& lines) : lines_(lines) {}
  void logLine(std::string line) override { lines_.push_back(std::move(line)); }
  void diagnostic(std::string_view, messages::Diagnostic) override {}

 private:
  std::vector<std::string>& lines_;
};

// Wider than the failures: a list cut short or too long gives a reason but leaves the end as it
// is, so a finished run can have reasons too.
bool tellsWhy(const job::Event& event) {
  return std::holds_alternative<job::RunFailed>(event) ||
         std::holds_alternative<job::ListCutShort>(event) ||
         std::holds_alternative<job::ListTooLong>(event) ||
         std::holds_alternative<job::CatalogRefused>(event);
}

}  // namespace

void RunEnding::onEvent(const job::Event& event) {
  using End = notify::RunOutcome::End;
  std::lock_guard lock(mutex_);
  if (tellsWhy(event)) {
    ReasonLines lines(reasons_);
    messages::render(event, lines);
  }
  // A later ending event overwrites `end`, while the summary is set by a finish alone.
  if (const auto* finished = std::get_if<job::RunFinished>(&event)) {
    outcome_.end = End::finished;
    outcome_.summary = finished->summary;
  } else if (std::holds_alternative<job::RunFailed>(event) ||
             std::holds_alternative<job::CatalogRefused>(event)) {
    outcome_.end = End::failed;
  } else if (std::holds_alternative<job::RunStopped>(event)) {
    outcome_.end = End::stopped;
  }
}

notify::RunOutcome RunEnding::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

std::vector<std::string> RunEnding::reasons() const {
  std::lock_guard lock(mutex_);
  return reasons_;
}

std::optional<notify::DesktopNotice> runNotice(const RunEnding& ending, const std::string& homeID,
                                               std::optional<notify::Clock::time_point> lastWhole,
                                               notify::Clock::time_point now) {
  // The outcome and the reasons are copied under separate locks, so they surely match only once no
  // more events come in.
  const std::optional<notify::Notice> notice =
      notify::decideNotice(ending.outcome(), {lastWhole, now});
  if (!notice) return std::nullopt;
  return notify::DesktopNotice{messages::noticeSummary(*notice, homeID),
                               messages::noticeBody(*notice, ending.reasons()), homeID,
                               notice->failed};
}

void sendRunNotice(const RunEnding& ending, const std::string& homeID,
                   std::optional<notify::Clock::time_point> lastWhole,
                   const notify::NoticeOptions& options) {
  if (auto notice = runNotice(ending, homeID, lastWhole, notify::Clock::now())) {
    (void)notify::showNotice(*notice, options);
  }
}

}  // namespace tovrin::app
