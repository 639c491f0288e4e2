#include "platform/termination_signals.h"

#include <pthread.h>

#include <cstdlib>
#include <utility>

namespace tovrin::platform {
namespace {

// Wakes the watching thread when it is to stop. Blocked in that thread alone: sent to the
// process from outside, it has its default action, as in any program, and cannot end the
// watching by itself.
constexpr int kWakeSignal = SIGUSR1;

}  // namespace

TerminationSignals::TerminationSignals(std::initializer_list<int> signals, Callback onSignal)
    : onSignal_(std::move(onSignal)) {
  sigemptyset(&signals_);
  for (int signal : signals) sigaddset(&signals_, signal);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);

  // The thread starts with the wake signal blocked, so that a stop requested before it runs
  // cannot end the program; the calling thread then gets its own mask back.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kWakeSignal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &wake, &before);
  thread_ = JThread([this](StopToken stop) { run(std::move(stop)); });
  if (!sigismember(&before, kWakeSignal)) pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
}

TerminationSignals::~TerminationSignals() {
  stop();
}

void TerminationSignals::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void TerminationSignals::run(StopToken stop) {
  sigset_t waitFor = signals_;
  sigaddset(&waitFor, kWakeSignal);
  const pthread_t self = pthread_self();
  StopCallback wakeUp(stop, [self] { pthread_kill(self, kWakeSignal); });
  while (!stop.stop_requested()) {
    int signal = 0;
    if (sigwait(&waitFor, &signal) != 0) return;
    // A wake signal without a stop came from outside: it changes nothing.
    if (signal != kWakeSignal) onSignal_(signal);
  }
}

void endWithDefaultAction(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  // Unblocked in this thread alone, and raised at it: it is delivered before raise() returns.
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // for a signal whose default action does not end the program
}

}  // namespace tovrin::platform
