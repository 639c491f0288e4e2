#pragma once

#include <signal.h>

#include <functional>
#include <initializer_list>

#include "core/stop_token.h"

namespace tovrin::platform {

// Hands the signals that ask a program to end (SIGTERM, SIGHUP, SIGINT: whichever it is given)
// to a callback on a thread of its own, instead of letting them end the program on the spot,
// so that it can stop its work and end in order.
//
// The constructor blocks the signals in the calling thread, and a thread starts with its
// creator's mask. So construct it in main before any other thread starts (the toolkit's,
// curl's resolver, the single-instance channel): a thread started earlier would still take
// a signal's default action.
class TerminationSignals {
 public:
  // Called on the watching thread with the signal's number, for every signal that arrives
  // until stop(). Must not wait for long.
  using Callback = std::function<void(int signal)>;

  TerminationSignals(std::initializer_list<int> signals, Callback onSignal);
  // As stop().
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Stops watching and waits for the thread. The signals stay blocked: one that arrives later
  // waits, unhandled, until the program ends. May be repeated.
  void stop();

 private:
  void run(StopToken stop);

  sigset_t signals_;
  Callback onSignal_;
  JThread thread_;  // last: starts once everything above exists
};

// Ends the program at once as `signal`'s default action would, as if it had never been taken:
// for a signal sent again after the program began to stop in order.
[[noreturn]] void endWithDefaultAction(int signal);

}  // namespace tovrin::platform
