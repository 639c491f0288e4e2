// The scheduled backup as systemd user units: a timer and the service it starts.

#include <unistd.h>

#include <cstdlib>

#include "platform/executable_path.h"
#include "schedule/files.h"
#include "schedule/run_program.h"
#include "schedule/schedule.h"

namespace tovrin::schedule {
namespace {

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user. A relative XDG_CONFIG_HOME is
// ignored, as the XDG base directory rules ask: it would name another folder from each one.
Result<std::string> unitFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::string(config) + "/systemd/user";
  }
  auto home = userHome();
  if (!home) return Error{ErrorKind::disk, "cannot find the current user's home directory"};
  return *home + "/.config/systemd/user";
}

ProgramRun systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {toolProgram("systemctl", "TOVRIN_SYSTEMCTL"), "--user"});
  return runProgram(args);
}

// The first of `runs` that failed, or nothing: each is run only when those before it went well.
std::optional<ProgramRun> firstFailing(const std::vector<std::vector<std::string>>& calls) {
  for (const auto& call : calls) {
    ProgramRun run = systemctl(call);
    if (!run.ok()) return run;
  }
  return std::nullopt;
}

std::string said(const ProgramRun& run) {
  return run.started ? run.out : "systemctl: cannot be run";
}

}  // namespace

Result<Installed> install(const Plan& plan) {
  return install(plan, platform::executablePath());
}

Result<Installed> install(const Plan& plan, const std::string& program) {
  auto folder = unitFolder();
  if (!folder) return folder.error();
  if (program.empty()) return Error{ErrorKind::disk, "cannot find the path of tovrin-cli"};
  Installed installed;
  const std::string service = folder.value() + "/" + std::string(kServiceName);
  const std::string timer = folder.value() + "/" + std::string(kTimerName);
  // The service first: the timer never names one that is not there.
  if (Status s = writeReplacing(service, serviceUnit(plan, program)); !s) return s.error();
  if (Status s = writeReplacing(timer, timerUnit(plan)); !s) return s.error();
  installed.files = {timer, service};
  const std::string name(kTimerName);
  installed.turnOn = "systemctl --user daemon-reload && systemctl --user enable --now " + name;
  if (auto failed = firstFailing({{"daemon-reload"}, {"enable", "--now", name}})) {
    installed.said = said(*failed);
  } else {
    installed.turnedOn = true;
  }
  return installed;
}

Result<Removed> remove() {
  auto folder = unitFolder();
  if (!folder) return folder.error();
  const std::string name(kTimerName);
  Removed removed;
  const std::string timer = folder.value() + "/" + name;
  const std::string service = folder.value() + "/" + std::string(kServiceName);
  // Nothing scheduled: nothing to ask the manager either.
  if (::access(timer.c_str(), F_OK) != 0 && ::access(service.c_str(), F_OK) != 0) return removed;
  // Stopped and disabled while its file is still there to name it.
  const ProgramRun disabled = systemctl({"disable", "--now", name});
  for (const std::string& path : {timer, service}) {
    auto gone = removeFile(path);
    if (!gone) return gone.error();
    if (gone.value()) removed.files.push_back(path);
  }
  const ProgramRun reloaded = systemctl({"daemon-reload"});
  removed.told = disabled.ok() && reloaded.ok();
  if (!removed.told) {
    removed.said = said(disabled.ok() ? reloaded : disabled);
    removed.tell = "systemctl --user daemon-reload";
  }
  return removed;
}

Result<Shown> show() {
  auto folder = unitFolder();
  if (!folder) return folder.error();
  auto service = readText(folder.value() + "/" + std::string(kServiceName));
  if (!service) return service.error();
  auto timer = readText(folder.value() + "/" + std::string(kTimerName));
  if (!timer) return timer.error();
  Shown shown;
  if (!service.value() || !timer.value()) return shown;
  shown.plan = planOfUnits(*service.value(), *timer.value());
  if (!shown.plan) {
    return Error{ErrorKind::damaged,
                 folder.value() + "/" + std::string(kTimerName) + ": not a schedule of tovrin-cli"};
  }
  const ProgramRun timers =
      systemctl({"list-timers", "--all", "--no-legend", "--no-pager", std::string(kTimerName)});
  if (timers.ok()) shown.next = nextRunOf(timers.out);
  shown.homes = lastRunsOf(*shown.plan);
  return shown;
}

}  // namespace tovrin::schedule
