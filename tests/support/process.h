#pragma once

#include <atomic>
#include <chrono>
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
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = "",
                         std::chrono::seconds deadline = std::chrono::seconds(60),
                         std::atomic<int>* pid = nullptr);

}  // namespace tovrin::test
