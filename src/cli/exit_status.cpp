#include "cli/exit_status.h"

#include <csignal>

namespace tovrin::cli {

int exitStatusOf(ErrorKind kind) {
  switch (kind) {
    // A stop that no signal asked for comes only from the closed output, which has its own
    // status; should one come otherwise, it reads as an interruption.
    case ErrorKind::stopped:
      return 128 + SIGINT;
    case ErrorKind::network:
    case ErrorKind::timeout:
    case ErrorKind::tooLarge:
    case ErrorKind::badAnswer:
    case ErrorKind::disk:
    case ErrorKind::diskFull:
    case ErrorKind::unwritable:
    case ErrorKind::input:
    case ErrorKind::busy:
    case ErrorKind::damaged:
    case ErrorKind::inUse:
    case ErrorKind::tooNew:
      return kFailedStatus;
  }
  return kFailedStatus;
}

int exitStatusOf(const RunOutcome& outcome) {
  if (outcome.signal != 0) return 128 + outcome.signal;
  // As the default action of SIGPIPE would have ended it, once its files were in order.
  if (outcome.outputClosed) return 128 + SIGPIPE;
  // Nothing was saved, as with a run whose posts the service refused: the home is not whole.
  if (outcome.stillWaiting) return kIncompleteStatus;
  if (!outcome.result.ok()) return exitStatusOf(outcome.result.error().kind);
  if (!outcome.summary) return kFailedStatus;
  const job::RunSummary& s = *outcome.summary;
  return s.failed > 0 || s.listCutShort || s.unconfirmed ? kIncompleteStatus : kSavedStatus;
}

int exitStatusOfCheck(const Result<catalog::VerifyReport>& report, int signal) {
  if (!report) return signal != 0 ? 128 + signal : kFailedStatus;
  // Nothing to check is no proof that all is whole when the folder holds what a run saved.
  if (report->unknownMedia > 0) return kFailedStatus;
  return report->problems.empty() ? kSavedStatus : kIncompleteStatus;
}

}  // namespace tovrin::cli
