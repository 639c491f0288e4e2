// tovrin-cli: the download job without a window, for machines without a desktop and for
// scripts. Log lines go to standard error as the window would show them; the diagnostic lines
// go to standard output.

#include <signal.h>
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

#include "analytics/analytics.h"
#include "analytics/run_reports.h"
#include "app/app_settings.h"
#include "cli/exit_status.h"
#include "cli/terminal_view.h"
#include "core/diag.h"
#include "core/stop_token.h"
#include "job/job.h"
#include "messages/messages.h"
#include "platform/machine_id.h"
#include "platform/standard_streams.h"
#include "platform/termination_signals.h"
#include "version.h"

namespace {

using namespace tovrin;

constexpr const char* kUsage =
    "Usage: tovrin-cli [OPTION]... HOME_ID\n"
    "Saves every photo and video of one home into ~/Desktop/tovrin/images/HOME_ID/ (the\n"
    "desktop's own folder where the desktop names another).\n"
    "\n"
    "  --cookie-file PATH  read the login cookie from PATH (\"-\": standard input), so that\n"
    "                      private albums are saved too. Never pass it on the command line:\n"
    "                      other users of the machine could read it there.\n"
    "  --output DIR        save into DIR/HOME_ID/ instead\n"
    "  --skip-existing     leave out the posts whose file is in the folder already (the same\n"
    "                      name, any extension): only what is new is fetched\n"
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
    "Exit status:\n"
    "  0        every photo and video was saved, or skipped on purpose (Flash)\n"
    "  1        the list could not be read, or the folder could not be made\n"
    "  2        bad arguments\n"
    "  3        the run completed, but a post was not saved, the list was cut short, or its\n"
    "           first page was refused\n"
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read the cookie file " + path;
      return false;
    }
    text << in.rdbuf();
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

  app::AppSettings settings = app::appSettings();
  settings.service.retry.retries = options.retries;
  auto reporter =
      analytics::makeReporter(version::kReportUserAgent, platform::machineID(), settings.analytics);
  (void)reporter->pageView();

  auto folder = options.output
                    ? Result<std::string>(job::homeFolderUnder(*options.output, options.homeID))
                    : job::homeFolder(options.homeID);
  if (!folder) {
    std::cerr << folder.error().message << "\n";
    return cli::exitStatusOf(folder.error().kind);
  }

  cli::TerminalView view({.statusLine = ::isatty(STDERR_FILENO) == 1,
                          .diagnostics = options.verbose || ::isatty(STDOUT_FILENO) != 1});
  runStop = &stop;
  onDiagWriteFailure(&stopForClosedOutput);
  // The reports hear each event before the terminal does: "complete" is queued before the run
  // is seen to end.
  analytics::RunReports reports(*reporter);
  job::ObserverList observers{&reports, &view};
  const job::JobContext ctx{observers, settings.service, stop.get_token()};

  Status result;
  tovrin::JThread worker([&] {
    result =
        job::runBackup({options.homeID, options.cookie, folder.value(), options.skipExisting}, ctx);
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
  return cli::exitStatusOf(outcome);
}
