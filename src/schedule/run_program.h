#pragma once

#include <string>
#include <vector>

// A system tool run to its end, without a shell: its arguments reach it as they are.
namespace tovrin::schedule {

struct ProgramRun {
  bool started = false;  // false: it could not be started at all
  int status = -1;       // its exit status; -1 when a signal ended it
  std::string out;       // its standard output and error together
  bool ok() const { return started && status == 0; }
};

// Runs argv[0] (looked up on PATH when it has no "/") with standard input from /dev/null.
ProgramRun runProgram(const std::vector<std::string>& argv);

// The program that stands for `name` ("systemctl", "launchctl"): the one that the environment
// variable `variable` names when set, so that tests can record what would be run.
std::string toolProgram(const char* name, const char* variable);

}  // namespace tovrin::schedule
