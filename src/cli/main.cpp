// tovrin-cli: the download job without a window, for machines without a desktop and for
// scripts. Log lines go to standard error as the window would show them; the diagnostic lines
// go to standard output.

#include <string>
#include <vector>

#include "cli/homes.h"
#include "cli/options.h"
#include "cli/run_stop.h"
#include "cli/schedule_command.h"
#include "platform/standard_streams.h"

using namespace tovrin;

int main(int argc, char** argv) {
  platform::keepStandardStreamsOpen();
  cli::Options options;
  if (auto status = cli::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    return *status;
  }
  if (options.schedule) return cli::runSchedule(options);
  cli::RunStop stop;
  if (options.verify) return cli::checkHomes(options, stop);
  if (options.dryRun) return cli::dryRunHomes(options, stop);
  return cli::backUpHomes(options, stop);
}
