#pragma once

#include <string>

#include "catalog/verify.h"
#include "core/result.h"
#include "core/stop_token.h"

namespace tovrin::app {

// Checks the files of the home in `folder` against its catalogue, on the calling thread, and
// tells `observer` as it goes (see catalog::CheckEvent). The report, or why there is none: the
// home was never backed up, the catalogue could not be opened to check, or the check broke off
// (`stopped` once the program asked it to).
Result<catalog::VerifyReport> runCheckSession(const std::string& folder,
                                              catalog::CheckObserver& observer,
                                              const StopToken& stop);

}  // namespace tovrin::app
