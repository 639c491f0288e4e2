#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::test {

// A systemctl of the test's own, in a folder of its own, for the programs to be pointed at
// (TOVRIN_SYSTEMCTL): it records each call and answers as it is told, so that no test ever
// turns on a timer of the machine's.
class StandInSystemctl {
 public:
  explicit StandInSystemctl(std::filesystem::path folder);

  std::filesystem::path program() const { return folder_ / "systemctl"; }
  // The calls made since the last look, each its arguments; looking forgets them.
  std::vector<std::vector<std::string>> calls() const;
  // From now on every call ends with `status`, saying `said` on standard output.
  void answerWith(int status, const std::string& said) const;
  // What `list-timers` says from now on.
  void listTimers(const std::string& said) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tovrin::test
