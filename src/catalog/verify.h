#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/catalog.h"
#include "core/result.h"
#include "core/stop_token.h"

namespace tovrin::catalog {

// A file that is not as it was saved.
struct VerifyProblem {
  std::string postID;
  std::string name;
  CheckResult result = CheckResult::missing;
};

struct VerifyProgress {
  std::size_t files = 0;
  std::size_t filesDone = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytesDone = 0;
};

struct VerifyReport {
  std::size_t files = 0;
  std::size_t whole = 0;
  std::size_t missing = 0;
  std::size_t changed = 0;
  std::size_t unconfirmed = 0;  // whole as read back, but never confirmed by the disk
  // When the catalogue knows no file: the files in the home's folder that a run may have saved.
  // Nothing to check is no proof that all is whole when the folder holds what a run saved (a
  // catalogue copied without its log, or one of another folder).
  std::size_t unknownMedia = 0;
  std::vector<VerifyProblem> problems{};  // in list order
};

// What a check of a home says as it goes, from its opening of the catalogue to its report, for
// whoever shows it. Plain values, as a run's events are.
struct CheckNeverBackedUp {};  // the home has no catalogue: no run has backed it up
struct CheckWaiting {};        // another program is writing the catalogue, and the opening waits
struct CheckRefused {          // the catalogue could not be opened to check
  Error error;
};
struct CheckStarted {
  std::size_t files = 0;  // to check
};
struct CheckFinished {
  VerifyReport report;
  // False when the catalogue could only be read: what the check found is not kept for the next
  // run.
  bool recorded = true;
};
struct CheckFailed {  // the check broke off; `stopped` when the program asked it to
  Error error;
};
using CheckEvent = std::variant<CheckNeverBackedUp, CheckWaiting, CheckRefused, CheckStarted,
                                VerifyProgress, CheckFinished, CheckFailed>;

// Hears a check's events, on the check's thread.
class CheckObserver {
 public:
  virtual ~CheckObserver() = default;
  virtual void onEvent(const CheckEvent& event) = 0;
};

// Checks every file the catalogue knows against its size and hash, several files at once, and
// records in the catalogue what it found, so that an incremental run fetches again what is
// missing or changed. It reads the files and never changes one. `progress` hears how far it is,
// on the calling thread, a few times a second and once at the end. A stop ends it early with a
// `stopped` error, recording nothing.
Result<VerifyReport> verifyFiles(Catalog& catalog,
                                 const std::function<void(const VerifyProgress&)>& progress,
                                 StopToken stop = {});

}  // namespace tovrin::catalog
