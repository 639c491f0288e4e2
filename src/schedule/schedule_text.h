#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a scheduled backup is, and the texts that tell the system's scheduler about it: the
// systemd user units on Linux, the LaunchAgent on macOS. Made and read back here, on every
// system, so that the texts of both are tested wherever the tests run.
namespace tovrin::schedule {

enum class Frequency { daily, weekly };

// The backup that runs on its own: which homes, how often, and where to (no folder: each home's
// usual folder).
struct Plan {
  Frequency frequency = Frequency::daily;
  std::vector<std::string> homes;
  std::optional<std::string> output{};

  bool operator==(const Plan&) const = default;
};

// Why a plan cannot be scheduled.
enum class Refusal {
  noHome,         // no home given
  emptyHome,      // a home ID that is empty, as the run refuses it
  controlInHome,  // a home ID with a control character (a line break): no scheduler line holds it
  controlInFolder,
  relativeFolder,  // the scheduler runs the program elsewhere than the folder is relative to
};
std::optional<Refusal> refusalOf(const Plan& plan);

// "daily", "weekly"; and back (nothing for another word).
std::string_view wordOf(Frequency frequency);
std::optional<Frequency> frequencyOf(std::string_view word);

// The names the units and the agent go by.
inline constexpr std::string_view kTimerName = "tovrin-backup.timer";
inline constexpr std::string_view kServiceName = "tovrin-backup.service";
inline constexpr std::string_view kAgentLabel = "org.tovrin.backup";

// The command line of one scheduled run, `program` (an absolute path) first: unattended, only
// what is new, the homes after "--" so that none is read as an option.
std::vector<std::string> runArguments(const Plan& plan, const std::string& program);

// One argument of ExecStart=, quoted by systemd's rules so that it stays one argument: in double
// quotes, '"' and '\' escaped with '\', a control character as a C escape, '%' as "%%" and '$'
// as "$$" so that no specifier or variable is expanded.
std::string systemdQuoted(std::string_view argument);
// The arguments of an ExecStart= value that systemdQuoted made, unquoted; nothing when it is not
// such a value.
std::optional<std::vector<std::string>> systemdArguments(std::string_view value);

// The units' texts, for `program` (an absolute path).
std::string timerUnit(const Plan& plan);
std::string serviceUnit(const Plan& plan, const std::string& program);
// The plan that the units hold, read back from their texts; nothing when they are not units
// this program wrote.
std::optional<Plan> planOfUnits(std::string_view service, std::string_view timer);

// The time of the timer's next run in what "systemctl --user list-timers --no-legend" printed
// of it ("Sat 2027-01-02 03:12:00 UTC"); empty when it tells none.
std::string nextRunOf(std::string_view listTimers);

// The LaunchAgent's property list: every argument its own <string>, XML-escaped; daily at 03:00
// or, weekly, on Sundays at 03:00; not run when loaded.
std::string launchAgentPlist(const Plan& plan, const std::string& program);
// The plan that a property list launchAgentPlist made holds; nothing for another text.
std::optional<Plan> planOfPlist(std::string_view plist);

}  // namespace tovrin::schedule
