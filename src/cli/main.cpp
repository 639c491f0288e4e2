// tovrin-cli: the download job without a window, for machines without a desktop and for
// scripts. Log lines go to standard error as the window would show them; the diagnostic lines
// stay on standard output.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics.h"
#include "core/blocking_queue.h"
#include "core/diag.h"
#include "job/app_settings.h"
#include "job/job.h"
#include "messages/messages.h"
#include "platform/machine_id.h"
#include "platform/termination_signals.h"
#include "version.h"

namespace {

using namespace tovrin;

constexpr const char* kUsage =
    "Usage: tovrin-cli [--cookie-file PATH] HOME_ID\n"
    "Saves every photo and video of one home into ~/Desktop/tovrin/images/HOME_ID/.\n"
    "\n"
    "  --cookie-file PATH  read the login cookie from PATH (\"-\": standard input), so that\n"
    "                      private albums are saved too. Never pass it on the command line:\n"
    "                      other users of the machine could read it there.\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 when the run completed, 1 when the list could not be read or the folder\n"
    "could not be made, 2 for bad arguments, 128 + the signal's number when a signal stopped\n"
    "the run: 130 for SIGINT (Ctrl-C), 143 for SIGTERM, 129 for SIGHUP, and 141 (as for\n"
    "SIGPIPE) when standard output was closed under it. Service text in the lines written is\n"
    "shown with its control characters escaped (\\x1b); the JSON lines keep their own escapes.\n";

// Shows a run's events as the window would: log lines go to the main thread, which writes them
// to standard error in batches (one wake-up and one write for whatever has piled up);
// diagnostics go to standard output at once, from the job's thread. Log lines carry service
// text, which must not drive the terminal: only a line's own final line feed stays a control
// character.
class TerminalView final : public job::Observer {
 public:
  void onEvent(const job::Event& event) override {
    Lines lines(logLines_);
    messages::render(event, lines);
  }
  // The job has ended: once what it said has been written, run() returns.
  void finish() { logLines_.close(); }
  // On the main thread, until finish() and every line has been written.
  void run() {
    for (auto batch = logLines_.popAll(); !batch.empty(); batch = logLines_.popAll()) {
      std::string text;
      for (const std::string& line : batch) text += escapeLine(line);
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }

 private:
  class Lines final : public messages::LineSink {
   public:
    explicit Lines(BlockingQueue<std::string>& logLines) : logLines_(logLines) {}
    void logLine(std::string line) override { (void)logLines_.push(std::move(line)); }
    void diagnostic(std::string_view text) override { (void)diagWrite(text); }

   private:
    BlockingQueue<std::string>& logLines_;
  };

  static std::string escapeLine(std::string_view line) {
    const bool ends = line.ends_with('\n');
    if (ends) line.remove_suffix(1);
    std::string shown = escapeControls(line);
    if (ends) shown += '\n';
    return shown;
  }

  BlockingQueue<std::string> logLines_;
};

// Standard output's reader has gone (the other end of a pipe closed): the run stops as if
// interrupted, and the process ends as the default SIGPIPE would have ended it, but only once
// the transfers have been given up and no temporary file is left.
std::stop_source* runStop = nullptr;
std::atomic<bool> outputClosed{false};
constexpr int kOutputClosedStatus = 128 + SIGPIPE;

void stopForClosedOutput() {
  outputClosed = true;
  if (runStop) runStop->request_stop();
}

struct Options {
  std::string homeID;
  std::string cookie;
};

int usageError(const std::string& message) {
  std::cerr << "tovrin-cli: " << message << "\n" << "Try 'tovrin-cli --help'.\n";
  return 2;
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

// Returns an exit status when the program should end at once.
std::optional<int> parse(const std::vector<std::string>& args, Options& options) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnded && (a == "-h" || a == "--help")) {
      std::cout << kUsage;
      return 0;
    }
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (a == "--cookie-file" || a.rfind("--cookie-file=", 0) == 0)) {
      std::string path;
      if (a == "--cookie-file") {
        if (i + 1 >= args.size()) return usageError("--cookie-file needs a path");
        path = args[++i];
      } else {
        path = a.substr(std::string("--cookie-file=").size());
      }
      std::string error;
      if (!readCookie(path, options.cookie, error)) return usageError(error);
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else {
      positional.push_back(a);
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
  Options options;
  if (auto status = parse(std::vector<std::string>(argv + 1, argv + argc), options)) {
    return *status;
  }

  // Ctrl-C, SIGTERM and SIGHUP stop the job cleanly, with no partial file left. Taken before
  // any other thread starts, so that every thread leaves them to the watcher.
  std::stop_source stop;
  std::atomic<int> interrupted{0};  // the first of those signals, or 0
  // A write to a closed standard output fails instead of ending the process on the spot.
  ::signal(SIGPIPE, SIG_IGN);
  platform::TerminationSignals signals({SIGINT, SIGTERM, SIGHUP}, [&](int signal) {
    int none = 0;
    interrupted.compare_exchange_strong(none, signal);
    stop.request_stop();
  });

  const job::AppSettings settings = job::appSettings();
  auto reporter =
      analytics::makeReporter(version::kReportUserAgent, platform::machineID(), settings.analytics);
  (void)reporter->pageView();

  auto folder = job::homeFolder(options.homeID);
  if (!folder) {
    std::cerr << folder.error().message << "\n";
    return 1;
  }

  TerminalView view;
  runStop = &stop;
  onDiagWriteFailure(&stopForClosedOutput);
  const job::JobContext ctx{*reporter, view, settings.service, stop.get_token()};

  Status result;
  std::jthread worker([&] {
    result = job::runBackup({options.homeID, options.cookie, folder.value()}, ctx);
    view.finish();
  });
  view.run();
  worker.join();
  // The reports still queued get one deadline together.
  (void)reporter->finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline);
  signals.stop();
  std::fflush(stdout);

  if (const int signal = interrupted.load()) {
    std::cerr << "tovrin-cli: interrupted\n";
    return 128 + signal;
  }
  if (outputClosed) {
    std::cerr << "tovrin-cli: standard output was closed\n";
    return kOutputClosedStatus;
  }
  return result.ok() ? 0 : 1;
}
