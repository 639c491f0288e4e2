/*
 * Runs a program without a shell, waits for its end and returns its output and exit status.
 * Standard output and error share one pipe, so their text arrives mixed in one string. An empty
 * command, a failed pipe or a failed spawn returns early, before `started` is set.
 */
#include "schedule/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tovrin::schedule {

ProgramRun runProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  if (argv.empty()) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes as 1
  // and 2 lack the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return run;
  }
  run.started = true;
  char buffer[4096];
  // Drained before waitpid: a program that filled the pipe would block and never exit.
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A program that posix_spawnp found but could not run exits 127 in the child.
  if (run.status == 127 && run.out.empty()) run.started = false;
  return run;
}

// An empty variable counts as unset.
std::string toolProgram(const char* name, const char* variable) {
  if (const char* set = std::getenv(variable); set && *set) return set;
  return name;
}

}  // namespace tovrin::schedule
