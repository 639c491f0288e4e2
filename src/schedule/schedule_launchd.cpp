// The scheduled backup as a LaunchAgent of the user's session.

#include <unistd.h>

#include "platform/executable_path.h"
#include "schedule/files.h"
#include "schedule/run_program.h"
#include "schedule/schedule.h"

namespace tovrin::schedule {
namespace {

// Per-user, so installing needs no administrator rights. The file name is built from the same
// label that the plist carries and that bootout is given, so the three stay in step.
Result<std::string> agentPath() {
  auto home = userHome();
  if (!home) return Error{ErrorKind::disk, "cannot find the current user's home directory"};
  return *home + "/Library/LaunchAgents/" + std::string(kAgentLabel) + ".plist";
}

// The launchd domain of the current user's graphical login: for user ID 501 it gives "gui/501". A
// service in it is named by adding "/" and the label.
std::string session() {
  return "gui/" + std::to_string(::getuid());
}

// `args` starts with the subcommand; the program is put in front of it here, since runProgram
// takes it as argv[0].
ProgramRun launchctl(std::vector<std::string> args) {
  args.insert(args.begin(), toolProgram("launchctl", "TOVRIN_LAUNCHCTL"));
  return runProgram(args);
}

std::string said(const ProgramRun& run) {
  return run.started ? run.out : "launchctl: cannot be run";
}

}  // namespace

Result<Installed> install(const Plan& plan) {
  return install(plan, platform::executablePath());
}

Result<Installed> install(const Plan& plan, const std::string& program) {
  auto path = agentPath();
  if (!path) return path.error();
  if (program.empty()) return Error{ErrorKind::disk, "cannot find the path of tovrin-cli"};
  // Written before launchctl is called, because bootstrap loads the agent from the file at this
  // path. A failure here returns before the loaded agent is touched.
  if (Status s = writeReplacing(path.value(), launchAgentPlist(plan, program)); !s)
    return s.error();
  Installed installed{.files = {path.value()}};
  // An agent loaded before keeps its old text until it is booted out: a second install replaces it.
  (void)launchctl({"bootout", session() + "/" + std::string(kAgentLabel)});
  // A refusal here is not an error of install: the file stays, turnedOn is false, and turnOn holds
  // the command for the user to run.
  const ProgramRun loaded = launchctl({"bootstrap", session(), path.value()});
  installed.turnOn = "launchctl bootstrap " + session() + " " + path.value();
  installed.turnedOn = loaded.ok();
  if (!loaded.ok()) installed.said = said(loaded);
  return installed;
}

Result<Removed> remove() {
  auto path = agentPath();
  if (!path) return path.error();
  Removed removed;
  // Asked even when no file is there, as an agent can stay loaded after its file is gone. The
  // outcome is reported only when a file was removed.
  const ProgramRun out = launchctl({"bootout", session() + "/" + std::string(kAgentLabel)});
  auto gone = removeFile(path.value());
  if (!gone) return gone.error();
  if (!gone.value()) return removed;
  removed.files.push_back(path.value());
  // An agent that was not loaded has nothing to let go of.
  removed.told = out.started;
  if (!removed.told) {
    removed.said = said(out);
    removed.tell = "launchctl bootout " + session() + "/" + std::string(kAgentLabel);
  }
  return removed;
}

Result<Shown> show() {
  auto path = agentPath();
  if (!path) return path.error();
  auto text = readText(path.value());
  if (!text) return text.error();
  Shown shown;
  // No file means nothing is scheduled, which is an empty Shown and not an error; a file that
  // holds no plan is the error below.
  if (!text.value()) return shown;
  shown.plan = planOfPlist(*text.value());
  if (!shown.plan)
    return Error{ErrorKind::damaged, path.value() + ": not a schedule of tovrin-cli"};
  shown.homes = lastRunsOf(*shown.plan);
  return shown;
}

}  // namespace tovrin::schedule
