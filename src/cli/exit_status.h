#pragma once

#include <optional>

#include "catalog/verify.h"
#include "core/result.h"
#include "job/events.h"

// How tovrin-cli ends: one status for each way a run can end, as its manual page lists them.
namespace tovrin::cli {

inline constexpr int kSavedStatus = 0;       // every photo and video saved, or skipped on purpose
inline constexpr int kFailedStatus = 1;      // the list could not be read, the folder not made
inline constexpr int kUsageStatus = 2;       // bad arguments
inline constexpr int kIncompleteStatus = 3;  // finished, but something was not saved; or the
                                             // service asked for a wait not yet over

// How a run ended, as the program saw it.
struct RunOutcome {
  int signal = 0;                          // the first signal that asked it to stop; 0: none did
  bool outputClosed = false;               // standard output's reader went away under it
  Status result;                           // what the job returned
  std::optional<job::RunSummary> summary;  // of a run that finished
  // The run did not start: the service asked an earlier run to wait, and the time has not come.
  bool stillWaiting = false;
};

// The status of a run that could not go on for an error of this kind.
int exitStatusOf(ErrorKind kind);
// The program's exit status for the run.
int exitStatusOf(const RunOutcome& outcome);
// The program's exit status for a check of a home's files (--verify) that ended with `report`;
// `signal`: the first signal that asked it to stop, or 0.
int exitStatusOfCheck(const Result<catalog::VerifyReport>& report, int signal);

// The status of a run of several homes, of which one ended with `a` and another with `b`: the
// worse of the two. A stop (128 + n: a signal, or the closed output) ends the whole run and is
// its status; then kUsageStatus, kFailedStatus, kIncompleteStatus and kSavedStatus.
int worseStatus(int a, int b);

}  // namespace tovrin::cli
