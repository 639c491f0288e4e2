#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tovrin::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal; -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs a program (no shell) with extra environment variables (a value of "<unset>" removes
// one) and the given standard input, collects both output streams, and kills it if it outlives
// `deadline`. `pid`, when given, holds the child's process id while it runs.
// `watchOut`, when given, sees standard output as it arrives (and at least every 100 ms) while
// the program runs; once it returns false, the reading end of standard output is closed, as when
// the reader of a pipe goes away, and then `outClosed` runs.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = "",
                         std::chrono::seconds deadline = std::chrono::seconds(60),
                         std::atomic<int>* pid = nullptr,
                         const std::function<bool(const std::string& out)>& watchOut = {},
                         const std::function<void()>& outClosed = {});

}  // namespace tovrin::test
