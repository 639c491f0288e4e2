// tovrin-cli: the download job without a window, for machines without a desktop and for
// scripts. Log lines go to standard error as the window would show them; the diagnostic lines
// go to standard output.

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "app/app_settings.h"
#include "app/backup_session.h"
#include "app/check_session.h"
#include "cli/check_view.h"
#include "cli/exit_status.h"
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
int backUpHome(const Options& options, const std::string& folder, cli::RunStop& stop) {
  app::AppSettings settings = app::appSettings();
  settings.service.retry.retries = options.retries;
  auto reporter =
      analytics::makeReporter(version::kReportUserAgent, platform::machineID(), settings.analytics);
  (void)reporter->pageView();
  cli::TerminalView view({.statusLine = ::isatty(STDERR_FILENO) == 1,
                          .diagnostics = options.verbose || ::isatty(STDOUT_FILENO) != 1});
  const app::BackupOptions backup{options.homeID,       options.cookie, folder,
                                  options.skipExisting, options.xmp,    options.album,
                                  settings.service,     stop.token()};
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
  const cli::RunOutcome outcome{stop.signal(), stop.outputClosed(), result, view.summary()};
  writeEnd(outcome, view);
  return cli::exitStatusOf(outcome);
}

}  // namespace

int main(int argc, char** argv) {
  platform::keepStandardStreamsOpen();
  Options options;
  if (auto status = parse(std::vector<std::string>(argv + 1, argv + argc), options)) {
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
