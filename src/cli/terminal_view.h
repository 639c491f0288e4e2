#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "job/events.h"
#include "messages/progress.h"

namespace tovrin::cli {

struct TerminalOptions {
  // Standard error is a terminal: one live status line stays at its bottom.
  bool statusLine = false;
  // The JSON and "download..." lines go to standard output (the lines of failures always do).
  bool diagnostics = true;
  // Standard output is the null device: no diagnostic line is made at all.
  bool outputDiscarded = false;
};

// A status line as it fits on one row of the terminal on standard error, measured in display
// cells; empty on a terminal too narrow for it to say anything.
std::string fittedToTerminal(std::string status);

// Back to the start of the line, and the line cleared: where the status line was.
inline constexpr std::string_view kClearLine = "\r\x1b[K";

// A log line as written to standard error: service text in it escaped so that it cannot drive
// the terminal.
std::string escapedLine(std::string_view line);

// Shows a run's events as the window would. Log lines go to the main thread, which writes them
// to standard error in batches (one wake-up and one write for whatever has piled up), service
// text escaped so that it cannot drive the terminal. Diagnostics go to standard output at once,
// from the job's thread.
class TerminalView final : public job::Observer {
 public:
  explicit TerminalView(TerminalOptions options) : options_(options) {}

  void onEvent(const job::Event& event) override;
  // The job has ended: once what it said has been written, run() returns.
  void finish();
  // On the main thread, until finish() and every line has been written.
  void run();
  // The summary of a run that finished.
  std::optional<job::RunSummary> summary() const;
  // What a run that was stopped had done, once its downloads had begun.
  std::optional<job::RunSummary> stoppedSummary() const;
  // The run did not start: the service had asked an earlier one to wait, and the time has not
  // come.
  bool stillWaiting() const;
  // The status line as it stands; empty until the list has been read and once the run has
  // ended. Main thread.
  std::string statusText();

 private:
  class Lines;

  const TerminalOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool finished_ = false;
  std::optional<job::RunSummary> summary_;
  std::optional<job::RunSummary> stoppedSummary_;
  bool stillWaiting_ = false;
  messages::ProgressMeter meter_;
};

}  // namespace tovrin::cli
