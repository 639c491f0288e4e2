#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/result.h"
#include "schedule/schedule_text.h"

// Installs, removes and shows the scheduled backup: systemd user units on Linux, a LaunchAgent
// on macOS (one file per system, chosen by CMake). The scheduler's own tool (systemctl,
// launchctl) is the one TOVRIN_SYSTEMCTL or TOVRIN_LAUNCHCTL names when set, for tests.
namespace tovrin::schedule {

// What an installing did. The files are written even when the scheduler could not be told.
struct Installed {
  std::vector<std::string> files;  // the paths written
  bool turnedOn = false;           // the scheduler took it, and runs it from now on
  std::string turnOn{};            // the command line that turns it on, for the user to run
  std::string said{};              // what the scheduler's tool said when it refused
};
// Writes the plan's files, replacing those of an earlier plan, and has the scheduler take it.
// The plan must have no refusalOf(). An error when the files cannot be written.
Result<Installed> install(const Plan& plan);
// The same, the runs made by `program` (tovrin-cli, an absolute path) rather than by this
// program: the window schedules the runs of the tovrin-cli installed with it.
Result<Installed> install(const Plan& plan, const std::string& program);

struct Removed {
  std::vector<std::string> files;  // the paths removed; none: nothing was scheduled
  bool told = true;                // the scheduler let go of it
  std::string tell{};              // the command line that tells it, when it could not be
  std::string said{};
};
// Has the scheduler let go of the plan, and removes exactly the files install writes.
Result<Removed> remove();

// A scheduled home, and how its last run ended.
struct HomeRuns {
  std::string homeID;
  std::string folder;  // empty when it cannot be found
  Result<std::optional<catalog::KeptRun>> last = std::optional<catalog::KeptRun>();
};
struct Shown {
  std::optional<Plan> plan;  // nothing: nothing is scheduled
  std::string next{};        // the scheduler's time of the next run; empty when not known
  std::vector<HomeRuns> homes{};
};
// What is scheduled. An error when the files are there but cannot be read as this program's.
Result<Shown> show();

// For each home of `plan`, its folder and its last kept run (platform-neutral).
std::vector<HomeRuns> lastRunsOf(const Plan& plan);

}  // namespace tovrin::schedule
