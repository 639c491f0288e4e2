#include "cli/terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/diag.h"
#include "core/text.h"
#include "messages/messages.h"
#include "messages/progress.h"

namespace tovrin::cli {
namespace {

// Narrower than this, the status line says too little to be worth a line of its own.
constexpr std::size_t kFewestColumns = 20;
// A terminal that does not tell its width (a pseudo-terminal nobody sized) is taken for the
// usual one.
constexpr std::size_t kUnknownColumns = 80;

// Asked at every redraw rather than on SIGWINCH: a handler could only leave a note for the next
// redraw, a quarter of a second away at most, and the program's signals belong to the watching
// thread its main sets up. One system call that often costs nothing, and follows every change
// of size as promptly.
std::size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kUnknownColumns;
}

// The status line is redrawn at most this often: often enough to look alive, rarely enough to
// cost nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

void writeOut(std::string_view text) {
  (void)writeOutput(STDERR_FILENO, text);
}

}  // namespace

std::string escapedLine(std::string_view line) {
  const bool ends = line.ends_with('\n');
  if (ends) line.remove_suffix(1);
  std::string shown = escapeControls(line);
  if (ends) shown += '\n';
  return shown;
}

// A line that wrapped would leave its first rows behind, since only the last is cleared; and the
// last column stays free, since writing into it makes some terminals wrap too.
std::string fittedToTerminal(std::string status) {
  if (status.empty()) return status;
  const std::size_t columns = terminalColumns();
  if (columns < kFewestColumns) return {};
  return std::string(text::cutToWidth(status, columns - 1));
}

class TerminalView::Lines final : public messages::LineSink {
 public:
  explicit Lines(TerminalView& view) : view_(view) {}
  // Two wake-ups for a batch, rather than one for each line: the first line's, after which the
  // writer gathers, and that of the batch's last line.
  void logLine(std::string line) override {
    std::size_t waiting;
    {
      std::lock_guard lock(view_.mutex_);
      view_.lines_.push_back(std::move(line));
      waiting = view_.lines_.size();
    }
    if (waiting == 1 || waiting == kWakeLines) view_.changed_.notify_one();
  }
  bool wants(messages::Diagnostic kind) const override {
    const TerminalOptions& options = view_.options_;
    return !options.outputDiscarded && (options.diagnostics || kind == messages::Diagnostic::error);
  }
  void diagnostic(std::string_view text, messages::Diagnostic kind) override {
    if (!wants(kind)) return;
    // The JSON lines reach terminals too (less, a tail -f): C1 characters go as escapes there.
    if (kind == messages::Diagnostic::listing) {
      (void)diagWrite(escapeC1InJson(text));
    } else {
      (void)diagWrite(text);
    }
  }

 private:
  TerminalView& view_;
};

void TerminalView::onEvent(const job::Event& event) {
  // The status line is drawn on its own clock: the snapshots due here are of no use.
  (void)meter_.hear(event, messages::ProgressMeter::Clock::now());
  if (std::holds_alternative<job::BytesReceived>(event)) return;
  Lines lines(*this);
  // The end of a run, or of a run that does not start, is shown at once: the user is waiting
  // for it, and the program may be about to exit. So is the list read whole, from which on the
  // status line has something to say.
  const bool atOnce = std::holds_alternative<job::ListComplete>(event) ||
                      std::holds_alternative<job::RunFinished>(event) ||
                      std::holds_alternative<job::RunFailed>(event) ||
                      std::holds_alternative<job::RunStopped>(event) ||
                      std::holds_alternative<job::StillWaiting>(event);
  if (const auto* finished = std::get_if<job::RunFinished>(&event)) {
    {
      std::lock_guard lock(mutex_);
      summary_ = finished->summary;
    }
    messages::render(event, lines);
    // The posts not saved close the run's account, where the user looks once it has ended.
    for (std::string& line : messages::notSavedLines(finished->summary)) {
      lines.logLine(std::move(line));
    }
    showAtOnce();
    return;
  }
  if (const auto* stopped = std::get_if<job::RunStopped>(&event)) {
    std::lock_guard lock(mutex_);
    stoppedSummary_ = stopped->soFar;
  }
  if (std::holds_alternative<job::StillWaiting>(event)) {
    std::lock_guard lock(mutex_);
    stillWaiting_ = true;
  }
  messages::render(event, lines);
  if (atOnce) showAtOnce();
}

void TerminalView::showAtOnce() {
  {
    std::lock_guard lock(mutex_);
    urgent_ = true;
  }
  changed_.notify_one();
}

void TerminalView::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_one();
}

std::optional<job::RunSummary> TerminalView::summary() const {
  std::lock_guard lock(mutex_);
  return summary_;
}

bool TerminalView::stillWaiting() const {
  std::lock_guard lock(mutex_);
  return stillWaiting_;
}

std::optional<job::RunSummary> TerminalView::stoppedSummary() const {
  std::lock_guard lock(mutex_);
  return stoppedSummary_;
}

std::string TerminalView::statusText() {
  const auto now = messages::ProgressMeter::Clock::now();
  const std::optional<messages::Progress> p = meter_.take(now, true);
  if (!p || !p->listed) return {};
  std::string text = messages::statusText(*p);
  if (p->timeLeft) text += messages::timeLeftText(*p->timeLeft);
  return text;
}

void TerminalView::run() {
  std::string shownStatus;
  for (;;) {
    std::deque<std::string> batch;
    bool end = false;
    {
      std::unique_lock lock(mutex_);
      auto ready = [&] { return !lines_.empty() || finished_ || urgent_; };
      if (options_.statusLine) {
        changed_.wait_for(lock, kRedrawEvery, ready);
      } else {
        changed_.wait(lock, ready);
      }
      // More lines are let come, to go out in the same write.
      auto batchDue = [&] { return lines_.size() >= kWakeLines || finished_ || urgent_; };
      if (!lines_.empty()) changed_.wait_for(lock, options_.gatherFor, batchDue);
      urgent_ = false;
      batch.swap(lines_);
      end = finished_;
    }
    // The status line goes away while lines are written above it, and comes back below them.
    const std::string status =
        options_.statusLine && !end ? fittedToTerminal(statusText()) : std::string();
    if (batch.empty() && !end && status == shownStatus) continue;
    std::string text(shownStatus.empty() ? std::string_view() : kClearLine);
    for (const std::string& line : batch) text += escapedLine(line);
    text += status;
    shownStatus = status;
    if (!text.empty()) writeOut(text);
    if (end) return;
  }
}

}  // namespace tovrin::cli
