#include "cli/schedule_command.h"

#include <unistd.h>

#include "app/app_settings.h"
#include "cli/exit_status.h"
#include "cli/terminal_view.h"
#include "core/diag.h"
#include "keyring/login_keyring.h"
#include "messages/keyring_lines.h"
#include "messages/schedule_lines.h"
#include "schedule/schedule.h"

namespace tovrin::cli {
namespace {

// Home IDs, folders and what the scheduler said travel in these lines: each is escaped so that
// none can drive the terminal.
void writeLines(int fd, const std::string& text) {
  std::string shown;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    shown += escapedLine(std::string_view(text).substr(start, end - start));
    start = end;
  }
  (void)writeOutput(fd, shown);
}

int failed(const Error& error) {
  writeLines(STDERR_FILENO, messages::scheduleFailedLine(error));
  return kFailedStatus;
}

// The login of --cookie-file, kept in the keyring for the scheduled runs rather than in a file
// they would read: a keyring that cannot take it leaves them to run without it, as they say.
void keepLogin(const std::string& cookie) {
  const std::string base = app::appSettings().service.base;
  if (cookie.empty() || cookie == "logout") {
    (void)keyring::forgetLogin(base);
    return;
  }
  if (auto kept = keyring::storeLogin(base, cookie); !kept) {
    writeLines(STDERR_FILENO, messages::keyringUnusableLine(kept.error()));
    writeLines(STDOUT_FILENO, kept.error().message + "\n");
    return;
  }
  writeLines(STDOUT_FILENO, messages::loginKeptLine());
}

}  // namespace

int runSchedule(const Options& options) {
  if (options.schedule->empty()) {
    auto shown = schedule::show();
    if (!shown) return failed(shown.error());
    writeLines(STDOUT_FILENO, messages::shownLines(shown.value()));
    return kSavedStatus;
  }
  if (*options.schedule == "off") {
    auto removed = schedule::remove();
    if (!removed) return failed(removed.error());
    // The login was kept for the schedule alone.
    (void)keyring::forgetLogin(app::appSettings().service.base);
    writeLines(removed->told ? STDOUT_FILENO : STDERR_FILENO,
               messages::removedLines(removed.value()));
    return removed->told ? kSavedStatus : kFailedStatus;
  }
  const schedule::Plan plan{.frequency = *schedule::frequencyOf(*options.schedule),
                            .homes = options.scheduleHomes,
                            .output = options.output};
  auto installed = schedule::install(plan);
  if (!installed) return failed(installed.error());
  if (options.cookieGiven) keepLogin(options.cookie);
  writeLines(installed->turnedOn ? STDOUT_FILENO : STDERR_FILENO,
             messages::installedLines(plan, installed.value()));
  return installed->turnedOn ? kSavedStatus : kFailedStatus;
}

}  // namespace tovrin::cli
