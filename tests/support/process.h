#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/stop_token.h"

namespace tovrin::test {

struct ChildOptions {
  // Extra environment variables over the test's own; a value of "<unset>" removes one.
  std::map<std::string, std::string> env;
  // Written to its standard input, which is then closed...
  std::string input;
  // ...unless this holds: then standard input stays open until closeInput().
  bool keepInputOpen = false;
  // Runs as this user (only root can do that); the program exits with 70 when it cannot.
  std::optional<uid_t> user;
};

// A program of the test's own, started without a shell, with both output streams read as they
// come so that it never blocks on a full pipe. Whatever happens in the test, the object going
// away kills the program if it still runs and reaps it: no test leaves a process behind.
class ChildProcess {
 public:
  // A program name without a "/" is looked up on the test's PATH.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Standard output and error so far.
  std::string out() const;
  std::string err() const;
  // The next line of standard output that readLine has not yet returned, without its line
  // feed; nothing once the output has ended or at the deadline.
  std::optional<std::string> readLine(
      std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // What readLine has not returned yet.
  std::string unread() const;
  // Waits until `done` holds for the standard output so far; false at the deadline, or when the
  // output ends without it.
  bool waitOut(const std::function<bool(const std::string& out)>& done,
               std::chrono::milliseconds deadline);
  // Whether standard output has reached its end (or been closed).
  bool outEnded() const;

  void closeInput();
  // Closes the reading end of standard output, as when the reader of a pipe goes away; returns
  // once it is really closed.
  void closeOut();

  // Sends `sig` unless the program has already been reaped.
  bool signal(int sig);
  // The exit code, or 128 + the signal that ended it; nothing if it still runs at the deadline.
  // Once it has exited, its output is also read to the end (within the same deadline).
  std::optional<int> waitExit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // waitExit, or else SIGKILL at the deadline and -1.
  int finish(std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  void readOutputs(StopToken stop);
  void reap();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  // A pipe that tells the reader to close standard output, or to stop.
  int wake_ = -1;
  int wakeWrite_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string outText_;
  std::string errText_;
  std::size_t lineStart_ = 0;  // where the text readLine has not returned begins
  bool outEnded_ = false;
  bool errEnded_ = false;
  bool closeOutAsked_ = false;
  std::optional<int> status_;
  bool reaped_ = false;

  JThread reader_;
  JThread reaper_;
};

// Where the test's PATH finds `program`; nothing when it does not.
std::optional<std::string> findProgram(const std::string& program);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal; -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs a program to its end (see ChildOptions for `env`) with the given standard input,
// collects both output streams, and kills it if it outlives `deadline`. `pid`, when given,
// holds the child's process id while it runs.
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
