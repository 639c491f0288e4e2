#pragma once

#include "cli/options.h"

namespace tovrin::cli {

// tovrin-cli --schedule: installs, removes or shows the scheduled backup, says what it did on
// standard output (and what failed on standard error), and returns the exit status: 1 when the
// schedule was written but could not be turned on, or its files could not be written or read.
int runSchedule(const Options& options);

}  // namespace tovrin::cli
