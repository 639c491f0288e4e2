#include "cli/run_stop.h"

#include <signal.h>

#include "core/diag.h"

namespace tovrin::cli {
namespace {

// The one RunStop, for the plain function that hears of a closed standard output.
std::atomic<RunStop*> current{nullptr};

}  // namespace

RunStop::RunStop()
    : signals_({SIGINT, SIGTERM, SIGHUP}, [this](int signal) {
        const unsigned bit = 1u << signal;
        if (signalsSeen_ & bit) platform::endWithDefaultAction(signal);
        signalsSeen_ |= bit;
        int none = 0;
        signal_.compare_exchange_strong(none, signal);
        // Output that nobody reads must not hold the stop up: a worker or the pager may be
        // waiting to write a line.
        abandonOutput();
        stop_.request_stop();
      }) {
  // A write to a closed standard output fails instead of ending the process on the spot.
  ::signal(SIGPIPE, SIG_IGN);
  current = this;
  onDiagWriteFailure(&RunStop::stopForClosedOutput);
}

// The handler stays set (it is read without a lock) and finds no RunStop any more.
RunStop::~RunStop() {
  current = nullptr;
}

void RunStop::stopForClosedOutput() {
  RunStop* stop = current.load();
  if (!stop) return;
  stop->outputClosed_ = true;
  stop->stop_.request_stop();
}

}  // namespace tovrin::cli
