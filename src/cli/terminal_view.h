#pragma once

#include <chrono>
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
  // How long log lines are gathered before they are written, unless kWakeLines of them come
  // first or the run ends or stops.
  std::chrono::milliseconds gatherFor = std::chrono::milliseconds(50);
};

// This many log lines waiting wake the writer at once.
inline constexpr std::size_t kWakeLines = 256;

// A status line as it fits on one row of the terminal on standard error, measured in display
// cells; empty on a terminal too narrow for it to say anything.
std::string fittedToTerminal(std::string status);

// Back to the start of the line, and the line cleared: where the status line was.
inline constexpr std::string_view kClearLine = "\r\x1b[K";

// A log line as written to standard error: service text in it escaped so that it cannot drive
// the terminal.
std::string escapedLine(std::string_view line);

// Shows a run's events as the window would. Log lines go to the main thread, which writes them
// to standard error in batches: woken by the first line, it lets more gather for
// TerminalOptions::gatherFor or until kWakeLines have come, then makes one write of them all,
// service text escaped so that it cannot drive the terminal. The lines of a run that ends or
// stops are written at once, and so are those up to the list read whole, with the status line
// that follows it. Diagnostics go to standard output at once, from the job's thread.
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
  // Wakes the writer for the lines waiting, without gathering more.
  void showAtOnce();

  const TerminalOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool finished_ = false;
  bool urgent_ = false;  // the lines waiting are to be written without gathering more
  std::optional<job::RunSummary> summary_;
  std::optional<job::RunSummary> stoppedSummary_;
  bool stillWaiting_ = false;
  messages::ProgressMeter meter_;
};

}  // namespace tovrin::cli
