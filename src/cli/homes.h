#pragma once

#include "cli/options.h"
#include "cli/run_stop.h"

// What tovrin-cli does with the homes of its command line: each in turn, with the lines and the
// exit status of a run of that home alone, until a signal or the closed output stops the run;
// then no further home starts. The status is the worst of the homes' (see worseStatus).
namespace tovrin::cli {

// Backs up each home; a run of several ends with one line for them all. The usage reports share
// one page view, sent once at the start.
int backUpHomes(const Options& options, RunStop& stop);

// --verify: checks each home's files against its catalogue.
int checkHomes(const Options& options, RunStop& stop);

// --dry-run: lists each home and says what a run would do with each of its posts.
int dryRunHomes(const Options& options, RunStop& stop);

}  // namespace tovrin::cli
