#include "notify/notice.h"

namespace tovrin::notify {
namespace {

// A list cut short or a home the service does not know leaves posts out: the run has failed
// as far as the user's backup goes, even with nothing counted as not saved.
bool listLeftOut(const job::RunSummary& summary) {
  return summary.listCutShort || summary.homeNotFound;
}

}  // namespace

bool isWholeBackup(const RunOutcome& run) {
  const job::RunSummary& s = run.summary;
  return run.end == RunOutcome::End::finished && run.loggedIn && s.failed == 0 && !listLeftOut(s) &&
         !s.unconfirmed;
}

std::optional<Notice> decideNotice(const RunOutcome& run, const WholeBackupAge& age) {
  if (isWholeBackup(run)) return std::nullopt;
  Notice notice;
  const bool finished = run.end == RunOutcome::End::finished;
  notice.failed = run.end == RunOutcome::End::failed || (finished && listLeftOut(run.summary));
  if (finished) notice.notSaved = run.summary.failed;
  // A stopped run said NotLoggedIn as well, but what it fetched is not what the user asks about.
  notice.withoutLogin = run.end != RunOutcome::End::stopped && !run.loggedIn;
  if (age.last && age.now - *age.last > age.limit) {
    notice.daysSinceWhole =
        std::chrono::duration_cast<std::chrono::hours>(age.now - *age.last).count() / 24;
  }
  if (!notice.failed && notice.notSaved == 0 && !notice.withoutLogin && !notice.daysSinceWhole) {
    return std::nullopt;
  }
  return notice;
}

}  // namespace tovrin::notify
