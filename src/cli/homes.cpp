#include "cli/homes.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "analytics/analytics.h"
#include "app/app_settings.h"
#include "app/backup_session.h"
#include "app/check_session.h"
#include "app/dry_run_session.h"
#include "cli/check_view.h"
#include "cli/exit_status.h"
#include "cli/terminal_view.h"
#include "core/diag.h"
#include "core/stop_token.h"
#include "job/job.h"
#include "keyring/login_keyring.h"
#include "messages/catalog_lines.h"
#include "messages/messages.h"
#include "platform/machine_id.h"
#include "version.h"

namespace tovrin::cli {
namespace {

// A line for standard error, beside the run's own.
void writeLine(std::string_view line) {
  (void)writeOutput(STDERR_FILENO, line);
}

// The status of a run that a signal or the closed output has stopped; 0 while none has.
int stopStatus(const RunStop& stop) {
  if (stop.signal() != 0) return 128 + stop.signal();
  return stop.outputClosed() ? 128 + SIGPIPE : 0;
}

// That the run was stopped, and how.
void writeStop(const RunStop& stop) {
  writeLine(stop.signal() != 0 ? kInterruptedLine : kOutputClosedLine);
}

// One home's work: its ID, its folder, and whether it is the last home of the run. Its status.
using HomeWork = std::function<int(const std::string& home, const std::string& folder, bool last)>;

// Runs `work` for each home in turn, until the run is stopped; the worst of their statuses.
int eachHome(const Options& options, RunStop& stop, const HomeWork& work) {
  int status = kSavedStatus;
  for (std::size_t i = 0; i < options.homes.size(); ++i) {
    // Stopped: no home starts after it. A home the stop cut short has said so; one that had
    // ended before it has not.
    if (const int stopped = stopStatus(stop); stopped != 0) {
      if (status < 128) writeStop(stop);
      return worseStatus(status, stopped);
    }
    const std::string& home = options.homes[i];
    auto folder = options.output ? Result<std::string>(job::homeFolderUnder(*options.output, home))
                                 : job::homeFolder(home);
    if (!folder) {
      std::cerr << messages::homeFolderMissingLine();
      std::cout << folder.error().message << "\n";
      status = worseStatus(status, exitStatusOf(folder.error().kind));
      continue;
    }
    status = worseStatus(status, work(home, folder.value(), i + 1 == options.homes.size()));
  }
  return status;
}

// --verify of one home: checks its files against its catalogue, with a live line on a terminal.
int checkHome(const std::string& folder, RunStop& stop, bool last) {
  CheckView view(::isatty(STDERR_FILENO) == 1);
  auto report = app::runCheckSession(folder, view, stop.token());
  if (last) stop.stopWatching();
  if (!report && stop.signal() != 0) writeLine(kInterruptedLine);
  return exitStatusOfCheck(report, stop.signal());
}

// What a run leaves to say once it has ended: that it was stopped, and what it had done then.
void writeEnd(const RunOutcome& outcome, const TerminalView& view) {
  if (outcome.signal != 0) {
    // What was saved before the stop, so that nobody has to count the files.
    if (auto soFar = view.stoppedSummary()) {
      writeLine(escapedLine(messages::stoppedSummaryLine(*soFar)));
    }
    writeLine(kInterruptedLine);
  } else if (outcome.outputClosed) {
    writeLine(kOutputClosedLine);
  }
}

TerminalView makeView(const Options& options) {
  return TerminalView({.statusLine = !options.unattended && ::isatty(STDERR_FILENO) == 1,
                       .diagnostics = options.verbose || ::isatty(STDOUT_FILENO) != 1,
                       .outputDiscarded = isNullDevice(STDOUT_FILENO)});
}

// What the backups of one run share: the settings, one reporter, and the sums of the homes'
// summaries for the line that ends a run of several.
struct Backups {
  const Options& options;
  RunStop& stop;
  app::AppSettings settings;
  std::unique_ptr<analytics::Analytics> reporter{};
  bool pageViewSent = false;
  bool reportsFinished = false;
  job::RunSummary total{};
  std::string cookie{};  // the login of every home
  std::optional<job::KeptLoginUnavailable> keptLoginTrouble{};

  // The reports still queued get one deadline together, once the last home has run.
  void finishReports() {
    if (reportsFinished) return;
    reportsFinished = true;
    (void)reporter->finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline);
  }
};

// The backup of one home: the session on a thread of its own, its lines written on this one.
int backUpHome(Backups& run, const std::string& home, const std::string& folder, bool last) {
  const Options& options = run.options;
  // Once for the program, however many homes it backs up; not for one that has no folder.
  // Queued, not awaited: nothing is shown while it goes, so the run need not wait for the
  // collector; it still goes before any report of the run.
  if (!run.pageViewSent) (void)run.reporter->queuePageView();
  run.pageViewSent = true;
  TerminalView view = makeView(options);
  const app::BackupOptions backup{.homeID = home,
                                  .cookie = run.cookie,
                                  .folder = folder,
                                  .skipExisting = options.skipExisting,
                                  .sidecars = options.xmp,
                                  .album = options.album,
                                  .unattended = options.unattended,
                                  .notices = options.unattended,
                                  .keptLoginTrouble = run.keptLoginTrouble,
                                  .service = run.settings.service,
                                  .stop = run.stop.token()};
  Status result;
  tovrin::JThread worker([&] {
    result = app::runBackupSession(backup, *run.reporter, view);
    view.finish();
  });
  view.run();
  worker.join();
  if (last) {
    run.finishReports();
    run.stop.stopWatching();
  }
  std::fflush(stdout);
  const RunOutcome outcome{run.stop.signal(), run.stop.outputClosed(), result, view.summary(),
                           view.stillWaiting()};
  writeEnd(outcome, view);
  if (const auto& s = outcome.summary) {
    run.total.saved += s->saved;
    run.total.skipped += s->skipped;
    run.total.failed += s->failed;
  }
  return exitStatusOf(outcome);
}

// A dry run of one home: the listing on a thread of its own, its lines written on this one, and
// then what a run would do with each post.
int dryRunHome(const Options& options, const app::AppSettings& settings, RunStop& stop,
               const std::string& home, const std::string& folder, bool last) {
  TerminalView view = makeView(options);
  const app::DryRunOptions dryRun{.homeID = home,
                                  .cookie = options.cookie,
                                  .folder = folder,
                                  .service = settings.service,
                                  .stop = stop.token()};
  std::optional<Result<app::DryRunReport>> report;
  tovrin::JThread worker([&] {
    report = app::runDryRunSession(dryRun, view);
    view.finish();
  });
  view.run();
  worker.join();
  if (last) stop.stopWatching();
  std::fflush(stdout);
  if (stopStatus(stop) != 0) {
    writeEnd({stop.signal(), stop.outputClosed(), Error{ErrorKind::stopped, "stopped"}, {}}, view);
    return stopStatus(stop);
  }
  if (!*report) return kFailedStatus;
  const app::DryRunReport& r = report->value();
  std::string text;
  if (r.catalogUnread) text += escapedLine(messages::verifyOpenLine(*r.catalogUnread));
  for (const std::string& line : messages::planLines(r.plan)) text += escapedLine(line);
  writeLine(text);
  // Nothing listed for a home the service refused is no plan to go by.
  return r.plan.firstPageRefused ? kFailedStatus : kSavedStatus;
}

// The login of the run: that of --cookie-file, or, for an unattended run without one, the one the
// schedule kept in the keyring. A keyring that cannot give it is told in each home's log, and the
// run goes on without it (its login line and its notice tell the rest).
void takeLogin(const Options& options, Backups& run) {
  run.cookie = options.cookie;
  if (options.cookieGiven || !options.unattended) return;
  auto kept = keyring::readLogin(run.settings.service.base);
  if (kept) {
    run.cookie = kept.value();
    return;
  }
  const keyring::KeyringError& error = kept.error();
  if (error.failure == keyring::KeyringFailure::nothingStored) return;
  run.keptLoginTrouble = job::KeptLoginUnavailable{
      error.failure == keyring::KeyringFailure::noService ? job::KeptLoginTrouble::noKeyring
      : error.failure == keyring::KeyringFailure::locked  ? job::KeptLoginTrouble::locked
                                                          : job::KeptLoginTrouble::failed,
      error.message};
}

}  // namespace

int backUpHomes(const Options& options, RunStop& stop) {
  Backups run{options, stop, app::appSettings()};
  takeLogin(options, run);
  run.settings.service.retry.retries = options.retries;
  run.settings.service.rate = options.rate;
  if (options.noReports) run.settings.analytics.endpoint.clear();
  run.reporter = analytics::makeReporter(version::kReportUserAgent, platform::machineID(),
                                         run.settings.analytics);
  const int status = eachHome(
      options, stop, [&run](const std::string& home, const std::string& folder, bool last) {
        return backUpHome(run, home, folder, last);
      });
  run.finishReports();
  stop.stopWatching();
  if (options.homes.size() > 1 && stopStatus(stop) == 0) {
    writeLine(messages::homesSummaryLine(options.homes.size(), run.total));
  }
  return status;
}

int checkHomes(const Options& options, RunStop& stop) {
  const int status =
      eachHome(options, stop, [&stop](const std::string&, const std::string& folder, bool last) {
        return checkHome(folder, stop, last);
      });
  stop.stopWatching();
  return status;
}

int dryRunHomes(const Options& options, RunStop& stop) {
  app::AppSettings settings = app::appSettings();
  settings.service.retry.retries = options.retries;
  settings.service.rate = options.rate;
  const int status =
      eachHome(options, stop, [&](const std::string& home, const std::string& folder, bool last) {
        return dryRunHome(options, settings, stop, home, folder, last);
      });
  stop.stopWatching();
  return status;
}

}  // namespace tovrin::cli
