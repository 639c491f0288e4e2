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

namespace {

// How bad a home's status is, for worseStatus: the higher, the worse. A home not backed up at all
// (1: its list unreadable, its folder not made, its catalogue refused) is worse than one backed
// up but for some posts (3): a script reads one number for all the homes, and the home with
// nothing saved is the one it must not miss.
int badness(int status) {
  if (status >= 128) return 4;
  switch (status) {
    case kSavedStatus:
      return 0;
    case kIncompleteStatus:
      return 1;
    case kFailedStatus:
      return 2;
    default:
      return 3;  // bad arguments, or a status no home ends with
  }
}

}  // namespace

int worseStatus(int a, int b) {
  // Of two stops, the first one's: it ended the run, and no home started after it.
  return badness(b) > badness(a) ? b : a;
}

}  // namespace tovrin::cli
