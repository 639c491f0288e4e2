/*
 * Shows the events of a check as they arrive: progress redraws a single status line on standard
 * error, and each other event first wipes that line, then goes through renderCheck, whose lines
 * the local sink splits between the two standard streams.
 */
#include "cli/check_view.h"

#include <unistd.h>

#include "cli/terminal_view.h"
#include "core/diag.h"
#include "messages/catalog_lines.h"

namespace tovrin::cli {
namespace {

class Lines final : public messages::LineSink {
 public:
  void logLine(std::string line) override { (void)writeOutput(STDERR_FILENO, escapedLine(line)); }
  // Only the raw text of an error reaches a check's standard output.
  void diagnostic(std::string_view text, messages::Diagnostic kind) override {
    if (kind == messages::Diagnostic::error) (void)diagWrite(text);
  }
};

}  // namespace

void CheckView::onEvent(const catalog::CheckEvent& event) {
  if (const auto* progress = std::get_if<catalog::VerifyProgress>(&event)) {
    if (!statusLine_) return;
    (void)writeOutput(STDERR_FILENO, std::string(kClearLine) +
                                         fittedToTerminal(messages::verifyStatusText(*progress)));
    statusShown_ = true;
    return;
  }
  // Wiped once, not for each event: only a drawn progress event sets the flag again.
  if (statusShown_) {
    (void)writeOutput(STDERR_FILENO, kClearLine);
    statusShown_ = false;
  }
  Lines lines;
  messages::renderCheck(event, lines);
}

}  // namespace tovrin::cli
