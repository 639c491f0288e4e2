// tovrin-cli: the download job without a window, for machines without a desktop and for
// scripts. Log lines go to standard error as the window would show them; the diagnostic lines
// go to standard output.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "album/album_writer.h"
#include "album/thumbnail_maker.h"
#include "analytics/analytics.h"
#include "analytics/run_reports.h"
#include "app/app_settings.h"
#include "catalog/catalog_writer.h"
#include "catalog/verify.h"
#include "cli/exit_status.h"
#include "cli/terminal_view.h"
#include "core/diag.h"
#include "core/stop_token.h"
#include "job/job.h"
#include "messages/album_lines.h"
#include "messages/catalog_lines.h"
#include "messages/messages.h"
#include "platform/machine_id.h"
#include "platform/standard_streams.h"
#include "platform/termination_signals.h"
#include "sidecar/sidecar_writer.h"
#include "version.h"

namespace {

using namespace tovrin;

constexpr const char* kUsage =
    "Usage: tovrin-cli [OPTION]... HOME_ID\n"
    "       tovrin-cli --verify [--output DIR] HOME_ID\n"
    "Saves every photo and video of one home into ~/Desktop/tovrin/images/HOME_ID/ (the\n"
    "desktop's own folder where the desktop names another), and keeps a catalogue of the\n"
    "home in its hidden folder .tovrin/catalog.sqlite: every listed post as the service\n"
    "sent it, and every saved file with its size and content hash (XXH3-128).\n"
    "\n"
    "  --cookie-file PATH  read the login cookie from PATH (\"-\": standard input), so that\n"
    "                      private albums are saved too. Never pass it on the command line:\n"
    "                      other users of the machine could read it there.\n"
    "  --output DIR        save into DIR/HOME_ID/ instead\n"
    "  --skip-existing     leave out the posts already saved: those whose files the catalogue\n"
    "                      holds, still there at the size they were saved with, and those\n"
    "                      it does not know whose file is in the folder (the same name, any\n"
    "                      extension): only what is new, missing or changed is fetched\n"
    "  --xmp               write beside each photo and video an XMP sidecar\n"
    "                      (NAME.EXT.xmp) with the post's title, date and ID, for photo\n"
    "                      managers to read\n"
    "  --album             build an album of the home that any browser opens without a\n"
    "                      network: HOME_ID/index.html, with a page per month in album/\n"
    "                      (thumbnails, titles, dates); only what changed is built again\n"
    "  --verify            save nothing: check every file of the catalogue against its size\n"
    "                      and hash, and list each one missing or changed; a following run\n"
    "                      with --skip-existing fetches them again\n"
    "  --retries N         try a list page, detail page, photo or video again up to N times\n"
    "                      (0 to 10; default 0) when the connection fails, times out or\n"
    "                      stalls, or the service answers 5xx or 429; the waits grow from\n"
    "                      about 1 s, doubling each time, and follow the service's\n"
    "                      Retry-After up to 60 s (one asking for longer is not waited for)\n"
    "  --verbose           write the JSON line of every listed post and a \"download...\" line\n"
    "                      for every request to standard output even when it is a terminal\n"
    "                      (to a pipe or a file they are always written)\n"
    "  --version           show the version\n"
    "  -h, --help          show this text\n"
    "\n"
    "The log goes to standard error. When standard error is a terminal, a status line at its\n"
    "bottom shows how far the run is. After the run, every post that was not saved is listed\n"
    "there with the reason.\n"
    "\n"
    "Limits: the listing stops after 100000 listed posts (a list that long is not a real\n"
    "home's), and the posts kept so far are downloaded; a transfer that moves less than\n"
    "1 KiB/s for 30 s is cut off as stalled; a list or detail page has 120 s in all.\n"
    "SIGINT, SIGTERM or SIGHUP stops the run in order, dropping output that nobody reads;\n"
    "the same signal again ends the program at once.\n"
    "\n"
    "Only one run of a home at a time: a second one, from the window or tovrin-cli, refuses\n"
    "to start. A catalogue that cannot be read is kept beside a new one as\n"
    "catalog.sqlite.damaged-DATE.\n"
    "\n"
    "Exit status:\n"
    "  0        every photo and video was saved, or skipped on purpose (Flash); with\n"
    "           --verify, every file is whole\n"
    "  1        the list could not be read, the folder could not be made, another run holds\n"
    "           the home, its catalogue is of a newer version, or another program kept it\n"
    "           locked for 30 s (or, with --verify, the catalogue cannot be read or knows\n"
    "           none of the folder's media)\n"
    "  2        bad arguments\n"
    "  3        the run completed, but a post was not saved, the disk did not confirm what\n"
    "           the run wrote (then none of its files counts as saved), the list was cut\n"
    "           short, or its first page was refused; with --verify, a file is missing,\n"
    "           changed or not confirmed by the disk\n"
    "  128 + n  a signal stopped the run: 130 for SIGINT (Ctrl-C), 143 for SIGTERM, 129 for\n"
    "           SIGHUP, and 141 (as for SIGPIPE) when standard output was closed under it\n"
    "\n"
    "Service text in the lines written is shown with its control characters escaped (\\x1b);\n"
    "the JSON lines keep their own escapes.\n";

// Standard output's reader has gone (the other end of a pipe closed): the run stops as if
// interrupted, and the process ends as the default SIGPIPE would have ended it, but only once
// the transfers have been given up and no temporary file is left.
tovrin::StopSource* runStop = nullptr;
std::atomic<bool> outputClosed{false};

void stopForClosedOutput() {
  outputClosed = true;
  if (runStop) runStop->request_stop();
}

struct Options {
  std::string homeID;
  std::string cookie;
  bool verbose = false;
  int retries = 0;
  bool skipExisting = false;
  bool xmp = false;
  bool album = false;
  bool verify = false;
  std::optional<std::string> output;
};

// More would only hold a worker for many minutes on a medium that is gone.
constexpr int kMaxRetries = 10;

int usageError(const std::string& message) {
  std::cerr << "tovrin-cli: " << message << "\n"
            << "Try 'tovrin-cli --help'.\n";
  return cli::kUsageStatus;
}

bool readCookie(const std::string& path, std::string& cookie, std::string& error) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    // A folder opens as a stream on Linux and reads as nothing: the run would go on without
    // the login the user asked for.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = "cannot read the cookie file " + path + ": it is a folder";
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read the cookie file " + path;
      return false;
    }
    text << in.rdbuf();
    if (in.bad()) {
      error = "cannot read the cookie file " + path;
      return false;
    }
  }
  cookie = text.str();
  while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r')) cookie.pop_back();
  if (cookie.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    error = "the cookie file must hold one line";
    return false;
  }
  return true;
}

// The value of the option `name` at args[i], as "--name VALUE" (the next argument, which is
// taken) or "--name=VALUE". Nothing when args[i] is another argument; an empty value when VALUE
// is missing.
std::optional<std::string> valueOf(const std::vector<std::string>& args, std::size_t& i,
                                   const std::string& name) {
  const std::string& a = args[i];
  if (a == name) return i + 1 < args.size() ? args[++i] : std::string();
  if (a.starts_with(name + "=")) return a.substr(name.size() + 1);
  return std::nullopt;
}

// Returns an exit status when the program should end at once.
std::optional<int> parse(const std::vector<std::string>& args, Options& options) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "tovrin-cli " << version::kVersion << "\n";
      return 0;
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (a == "--skip-existing") {
      options.skipExisting = true;
    } else if (a == "--xmp") {
      options.xmp = true;
    } else if (a == "--album") {
      options.album = true;
    } else if (a == "--verify") {
      options.verify = true;
    } else if (auto dir = valueOf(args, i, "--output")) {
      if (dir->empty()) return usageError("--output needs a folder");
      options.output = *dir;
    } else if (auto path = valueOf(args, i, "--cookie-file")) {
      if (path->empty()) return usageError("--cookie-file needs a path");
      std::string error;
      if (!readCookie(*path, options.cookie, error)) return usageError(error);
    } else if (auto count = valueOf(args, i, "--retries")) {
      if (count->empty() && a == "--retries") return usageError("--retries needs a number");
      int n = -1;
      const char* end = count->data() + count->size();
      const auto [stopped, error] = std::from_chars(count->data(), end, n);
      if (error != std::errc() || stopped != end || n < 0 || n > kMaxRetries) {
        return usageError("--retries takes a whole number from 0 to " +
                          std::to_string(kMaxRetries) + ", not \"" + *count + "\"");
      }
      options.retries = n;
    } else {
      return usageError("unknown option " + a);
    }
  }
  if (positional.empty()) return usageError("no home ID given");
  if (positional.size() > 1) return usageError("give exactly one home ID");
  if (positional[0].empty()) return usageError("the home ID is empty");
  options.homeID = positional[0];
  return std::nullopt;
}

// A line for standard error, service text in it escaped so that it cannot drive the terminal.
void writeLine(const std::string& line) {
  if (line.empty()) return;
  (void)writeOutput(STDERR_FILENO, escapeControls(line.substr(0, line.size() - 1)) + "\n");
}

// --verify: checks the home's files against its catalogue, with a live line on a terminal.
int verifyHome(const std::string& folder, const StopToken& stop, const std::atomic<int>& signal) {
  catalog::Opened opened =
      catalog::Catalog::openToCheck(folder, {[] { writeLine(messages::catalogWaitLine()); }});
  if (!opened.catalog) {
    writeLine(messages::verifyOpenLine(opened));
    return cli::kFailedStatus;
  }
  const bool statusLine = ::isatty(STDERR_FILENO) == 1;
  bool started = false;
  auto report = catalog::verifyFiles(
      *opened.catalog,
      [&](const catalog::VerifyProgress& progress) {
        if (!started) {
          writeLine(messages::verifyStartLine(progress.files));
          started = true;
        }
        if (statusLine) {
          (void)writeOutput(STDERR_FILENO, "\r\x1b[K" + cli::fittedToTerminal(
                                                            messages::verifyStatusText(progress)));
        }
      },
      stop);
  if (statusLine) (void)writeOutput(STDERR_FILENO, "\r\x1b[K");
  if (!report) {
    if (signal != 0) {
      (void)writeOutput(STDERR_FILENO, "tovrin-cli: interrupted\n");
      return 128 + signal;
    }
    writeLine(messages::verifyOpenLine(
        {nullptr, catalog::OpenError{catalog::OpenFailure::unusable, report.error().message}}));
    return cli::kFailedStatus;
  }
  for (const catalog::VerifyProblem& problem : report->problems) {
    writeLine(messages::verifyProblemLine(problem));
  }
  // Nothing to check is no proof that all is whole when the folder holds what a run saved.
  if (report->unknownMedia > 0) {
    writeLine(messages::verifyUnknownMediaLine(report->unknownMedia));
    return cli::kFailedStatus;
  }
  writeLine(messages::verifySummaryLine(report.value()));
  if (opened.readOnly) writeLine(messages::verifyNotRecordedLine());
  return report->problems.empty() ? cli::kSavedStatus : cli::kIncompleteStatus;
}

}  // namespace

int main(int argc, char** argv) {
  platform::keepStandardStreamsOpen();
  Options options;
  if (auto status = parse(std::vector<std::string>(argv + 1, argv + argc), options)) {
    return *status;
  }

  // Ctrl-C, SIGTERM and SIGHUP stop the job cleanly, with no partial file left; the same
  // signal again ends the program at once, as the user who sends it twice means. Taken before
  // any other thread starts, so that every thread leaves them to the watcher.
  tovrin::StopSource stop;
  std::atomic<int> interrupted{0};  // the first of those signals, or 0
  unsigned signalsSeen = 0;         // on the watcher's thread only
  // A write to a closed standard output fails instead of ending the process on the spot.
  ::signal(SIGPIPE, SIG_IGN);
  platform::TerminationSignals signals({SIGINT, SIGTERM, SIGHUP}, [&](int signal) {
    const unsigned bit = 1u << signal;
    if (signalsSeen & bit) platform::endWithDefaultAction(signal);
    signalsSeen |= bit;
    int none = 0;
    interrupted.compare_exchange_strong(none, signal);
    // Output that nobody reads must not hold the stop up: a worker or the pager may be
    // waiting to write a line.
    abandonOutput();
    stop.request_stop();
  });

  auto folder = options.output
                    ? Result<std::string>(job::homeFolderUnder(*options.output, options.homeID))
                    : job::homeFolder(options.homeID);
  if (!folder) {
    std::cerr << folder.error().message << "\n";
    return cli::exitStatusOf(folder.error().kind);
  }
  if (options.verify) {
    const int status = verifyHome(folder.value(), stop.get_token(), interrupted);
    signals.stop();
    return status;
  }

  app::AppSettings settings = app::appSettings();
  settings.service.retry.retries = options.retries;
  auto reporter =
      analytics::makeReporter(version::kReportUserAgent, platform::machineID(), settings.analytics);
  (void)reporter->pageView();

  // The catalogue is opened before the run, holding the home for all of it: a second run of the
  // same home stops here. A folder that cannot be made is the run's own failure to tell.
  std::unique_ptr<catalog::CatalogWriter> catalogue;
  const bool folderExisted = ::access(folder->c_str(), F_OK) == 0;
  if (job::makeFolders(folder.value(), job::kFolderMode)) {
    catalog::Opened opened =
        catalog::Catalog::open(folder.value(), {[] { writeLine(messages::catalogWaitLine()); }});
    writeLine(messages::catalogOpenLine(opened));
    if (opened.error && opened.error->kind != catalog::OpenFailure::unusable) {
      return cli::kFailedStatus;
    }
    if (opened.catalog) {
      catalogue = std::make_unique<catalog::CatalogWriter>(std::move(opened.catalog));
    }
  }
  std::optional<sidecar::SidecarWriter> sidecars;
  if (options.xmp) sidecars.emplace(settings.service.base, folder.value());

  cli::TerminalView view({.statusLine = ::isatty(STDERR_FILENO) == 1,
                          .diagnostics = options.verbose || ::isatty(STDOUT_FILENO) != 1});
  std::optional<album::AlbumWriter> albumWriter;
  if (options.album && catalogue) {
    albumWriter.emplace(*catalogue, options.homeID, album::installedDecoder(), stop.get_token(),
                        [&view](const album::AlbumNews& news) {
                          for (std::string& line : messages::albumLines(news)) {
                            view.say(std::move(line));
                          }
                        });
  }
  runStop = &stop;
  onDiagWriteFailure(&stopForClosedOutput);
  // The reports, the catalogue, the sidecars and the album hear each event before the terminal
  // does: what the run did is recorded before it is seen to end.
  analytics::RunReports reports(*reporter);
  job::ObserverList observers{&reports};
  if (catalogue) observers.add(*catalogue);
  if (sidecars) observers.add(*sidecars);
  if (albumWriter) observers.add(*albumWriter);
  observers.add(view);
  const job::JobContext ctx{observers, settings.service, stop.get_token(), catalogue.get()};

  Status result;
  tovrin::JThread worker([&] {
    result =
        job::runBackup({options.homeID, options.cookie, folder.value(), options.skipExisting}, ctx);
    if (catalogue) catalogue->finish();
    view.finish();
  });
  view.run();
  worker.join();
  // The reports still queued get one deadline together.
  (void)reporter->finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline);
  signals.stop();
  std::fflush(stdout);

  const cli::RunOutcome outcome{interrupted.load(), outputClosed.load(), result, view.summary()};
  if (outcome.signal != 0) {
    // What was saved before the stop, so that nobody has to count the files.
    if (auto soFar = view.stoppedSummary()) writeLine(messages::stoppedSummaryLine(*soFar));
    (void)writeOutput(STDERR_FILENO, "tovrin-cli: interrupted\n");
  } else if (outcome.outputClosed) {
    (void)writeOutput(STDERR_FILENO, "tovrin-cli: standard output was closed\n");
  } else if (outcome.result.ok() && outcome.summary) {
    std::string notSaved;
    for (const std::string& line : messages::notSavedLines(*outcome.summary)) {
      notSaved += escapeControls(line.substr(0, line.size() - 1)) + "\n";
    }
    (void)writeOutput(STDERR_FILENO, notSaved);
  }
  if (catalogue && catalogue->failure())
    writeLine(messages::catalogWriteLine(*catalogue->failure()));
  if (!folderExisted && outcome.summary && outcome.summary->homeNotFound) {
    catalogue.reset();  // frees the home: its files go with the folder
    job::removeFolderOfUnknownHome(folder.value());
  }
  if (sidecars && sidecars->failures() > 0) {
    writeLine(
        messages::sidecarFailureLine(sidecars->failures(), sidecars->firstFailure().value_or("")));
  }
  return cli::exitStatusOf(outcome);
}
