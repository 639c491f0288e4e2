// tovrin-cli: the download job without a window, for machines without a desktop and for
// scripts. Log lines go to standard error as the window would show them; the diagnostic lines
// go to standard output.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "app/app_settings.h"
#include "app/backup_session.h"
#include "app/check_session.h"
#include "cli/check_view.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/run_stop.h"
#include "cli/terminal_view.h"
#include "core/diag.h"
#include "core/stop_token.h"
#include "job/job.h"
#include "messages/messages.h"
#include "platform/machine_id.h"
#include "platform/standard_streams.h"
#include "version.h"

namespace {

using namespace tovrin;

// A line for standard error, beside the run's own.
void writeLine(std::string_view line) {
  (void)writeOutput(STDERR_FILENO, line);
}

// --verify: checks the home's files against its catalogue, with a live line on a terminal.
int checkHome(const std::string& folder, cli::RunStop& stop) {
  cli::CheckView view(::isatty(STDERR_FILENO) == 1);
  auto report = app::runCheckSession(folder, view, stop.token());
  stop.stopWatching();
  if (!report && stop.signal() != 0) writeLine("tovrin-cli: interrupted\n");
  return cli::exitStatusOfCheck(report, stop.signal());
}

// What a run leaves to say once it has ended: that it was stopped, and what it had done then.
void writeEnd(const cli::RunOutcome& outcome, const cli::TerminalView& view) {
  if (outcome.signal != 0) {
    // What was saved before the stop, so that nobody has to count the files.
    if (auto soFar = view.stoppedSummary()) {
      writeLine(cli::escapedLine(messages::stoppedSummaryLine(*soFar)));
    }
    writeLine("tovrin-cli: interrupted\n");
  } else if (outcome.outputClosed) {
    writeLine("tovrin-cli: standard output was closed\n");
  }
}

// The backup of one home: the session on a thread of its own, its lines written on this one.
int backUpHome(const cli::Options& options, const std::string& folder, cli::RunStop& stop) {
  app::AppSettings settings = app::appSettings();
  settings.service.retry.retries = options.retries;
  settings.service.rate = options.rate;
  if (options.noReports) settings.analytics.endpoint.clear();
  auto reporter =
      analytics::makeReporter(version::kReportUserAgent, platform::machineID(), settings.analytics);
  (void)reporter->pageView();
  cli::TerminalView view({.statusLine = ::isatty(STDERR_FILENO) == 1,
                          .diagnostics = options.verbose || ::isatty(STDOUT_FILENO) != 1});
  const app::BackupOptions backup{.homeID = options.homeID,
                                  .cookie = options.cookie,
                                  .folder = folder,
                                  .skipExisting = options.skipExisting,
                                  .sidecars = options.xmp,
                                  .album = options.album,
                                  .service = settings.service,
                                  .stop = stop.token()};
  Status result;
  tovrin::JThread worker([&] {
    result = app::runBackupSession(backup, *reporter, view);
    view.finish();
  });
  view.run();
  worker.join();
  // The reports still queued get one deadline together.
  (void)reporter->finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline);
  stop.stopWatching();
  std::fflush(stdout);
  const cli::RunOutcome outcome{stop.signal(), stop.outputClosed(), result, view.summary(),
                                view.stillWaiting()};
  writeEnd(outcome, view);
  return cli::exitStatusOf(outcome);
}

}  // namespace

int main(int argc, char** argv) {
  platform::keepStandardStreamsOpen();
  cli::Options options;
  if (auto status = cli::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    return *status;
  }
  cli::RunStop stop;
  auto folder = options.output
                    ? Result<std::string>(job::homeFolderUnder(*options.output, options.homeID))
                    : job::homeFolder(options.homeID);
  if (!folder) {
    std::cerr << folder.error().message << "\n";
    return cli::exitStatusOf(folder.error().kind);
  }
  return options.verify ? checkHome(folder.value(), stop)
                        : backUpHome(options, folder.value(), stop);
}
