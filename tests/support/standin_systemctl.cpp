#include "support/standin_systemctl.h"

#include <fstream>
#include <utility>

namespace tovrin::test {
namespace {

// Each call on lines of its own, one argument a line, closed by "."; answers with the status in
// the file "status" (0 when there is none) and, asked for the timers, with the file "timers".
constexpr const char* kScript = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" . >> "$dir/calls"
if [ "$2" = list-timers ] && [ -f "$dir/timers" ]; then cat "$dir/timers"; fi
if [ -f "$dir/status" ]; then cat "$dir/answer" 2>/dev/null; exit "$(cat "$dir/status")"; fi
exit 0
)sh";

}  // namespace

StandInSystemctl::StandInSystemctl(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  std::ofstream(program()) << kScript;
  std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
}

std::vector<std::vector<std::string>> StandInSystemctl::calls() const {
  std::vector<std::vector<std::string>> made(1);
  std::ifstream lines(folder_ / "calls");
  for (std::string line; std::getline(lines, line);) {
    if (line == ".") {
      made.emplace_back();
    } else {
      made.back().push_back(line);
    }
  }
  made.pop_back();
  std::error_code ignored;
  std::filesystem::remove(folder_ / "calls", ignored);
  return made;
}

void StandInSystemctl::answerWith(int status, const std::string& said) const {
  std::ofstream(folder_ / "status") << status;
  std::ofstream(folder_ / "answer") << said;
}

void StandInSystemctl::listTimers(const std::string& said) const {
  std::ofstream(folder_ / "timers") << said;
}

}  // namespace tovrin::test
