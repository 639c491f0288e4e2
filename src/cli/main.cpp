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
#include "job/app_settings.h"
#include "job/job.h"
#include "platform/machine_id.h"
#include "platform/termination_signals.h"
#include "core/blocking_queue.h"
#include "core/diag.h"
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

// Closures queued by the job run here, on the main thread, one by one in order: the same
// contract as the window's queue.
class MainThreadQueue final : public UiQueue {
 public:
  void post(std::function<void()> fn) override { (void)closures_.push(std::move(fn)); }
  void finish() { closures_.close(); }
  // Runs queued closures until finish() has been called and nothing is left. Whatever has
  // piled up is taken in one go: one wake-up per batch rather than per log line.
  void run(const std::function<void()>& afterBatch) {
    for (auto batch = closures_.popAll(); !batch.empty(); batch = closures_.popAll()) {
      for (auto& fn : batch) fn();
      afterBatch();
    }
  }

 private:
  BlockingQueue<std::function<void()>> closures_;
};

// The log box of the terminal: lines gather while a batch of queued closures runs and go to
// standard error together. Each line carries service text, which must not drive the terminal:
// only the line's own final line feed stays a control character.
class StderrLog final : public LogSink, public ButtonControl {
 public:
  void append(const std::string& text) override {
    std::string_view line = text;
    const bool ends = line.ends_with('\n');
    if (ends) line.remove_suffix(1);
    pending_ += escapeControls(line);
    if (ends) pending_ += '\n';
  }
  void setText(const std::string&) override {}
  void enable() override {}
  void flush() {
    std::fwrite(pending_.data(), 1, pending_.size(), stderr);
    pending_.clear();
  }

 private:
  std::string pending_;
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
  app::TerminationSignals signals({SIGINT, SIGTERM, SIGHUP}, [&](int signal) {
    int none = 0;
    interrupted.compare_exchange_strong(none, signal);
    stop.request_stop();
  });

  const app::AppSettings settings = app::appSettings();
  auto reporter = analytics::makeReporter(version::kReportUserAgent, app::machineID(), settings.analytics);
  (void)reporter->pageView();

  MainThreadQueue queue;
  StderrLog log;
  runStop = &stop;
  onDiagWriteFailure(&stopForClosedOutput);
  app::JobContext ctx{*reporter, queue, log, log, settings.service, stop.get_token()};

  Status result;
  std::jthread job([&] {
    result = app::runBackup(options.homeID, options.cookie, ctx);
    queue.finish();
  });
  queue.run([&log] { log.flush(); });
  job.join();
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
