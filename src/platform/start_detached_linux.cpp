#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/open_browser.h"

namespace tovrin::platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program file that execvp would run for `name`; empty when there is none. Looked up
// before forking, since the child may only make async-signal-safe calls.
std::string findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0;;) {
    std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// A pipe whose ends are closed on exec, set atomically.
bool closeOnExecPipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

void tellAndExit(int fd, int code) {
  int error = errno;
  if (::write(fd, &error, sizeof error) < 0) {
    // Nothing more can be done: the parent then takes the command as started.
  }
  ::_exit(code);
}

}  // namespace

bool startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string program = findProgram(argv[0]);
  if (program.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (!closeOnExecPipe(report)) return false;

  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    // Other threads may have held locks at the fork: only async-signal-safe calls from here.
    ::close(report[0]);
    const pid_t command = ::fork();
    if (command < 0) tellAndExit(report[1], 1);
    // The middle child ends at once, so the command is an orphan and init reaps it.
    if (command > 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The command should not share our terminal's signals, nor inherit our descriptors (the
    // display connection, sockets).
    ::setsid();
#if defined(CLOSE_RANGE_CLOEXEC)
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    ::execv(program.c_str(), args.data());
    tellAndExit(report[1], 127);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == 0;
}

}  // namespace tovrin::platform
