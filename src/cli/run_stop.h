#pragma once

#include <atomic>

#include "core/stop_token.h"
#include "platform/termination_signals.h"

namespace tovrin::cli {

// What tovrin-cli writes last on standard error when a signal stopped it, or when standard
// output's reader went away.
constexpr const char* kInterruptedLine = "tovrin-cli: 중단되었습니다\n";
constexpr const char* kOutputClosedLine = "tovrin-cli: 표준 출력이 닫혔습니다\n";

// How tovrin-cli's run is asked to stop. SIGINT (Ctrl-C), SIGTERM and SIGHUP stop it in order,
// with no partial file left, and the same signal again ends the program at once, as the user
// who sends it twice means. Standard output's reader going away (the other end of a pipe closed)
// stops it as if interrupted, and the program then ends as the default SIGPIPE would have ended
// it, but only once the transfers have been given up and no temporary file is left.
//
// Made in main before any other thread starts, so that every thread leaves the signals to its
// watcher. One per program.
class RunStop {
 public:
  RunStop();
  ~RunStop();
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  StopToken token() const { return stop_.get_token(); }
  // The first of the signals that asked the run to stop, or 0.
  int signal() const { return signal_.load(); }
  bool outputClosed() const { return outputClosed_.load(); }
  // Stops watching: a signal from here on waits, unhandled, until the program ends.
  void stopWatching() { signals_.stop(); }

 private:
  static void stopForClosedOutput();

  StopSource stop_;
  std::atomic<int> signal_{0};
  std::atomic<bool> outputClosed_{false};
  unsigned signalsSeen_ = 0;  // on the watcher's thread only
  platform::TerminationSignals signals_;
};

}  // namespace tovrin::cli
