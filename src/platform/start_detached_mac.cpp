#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>

#include "platform/open_browser.h"

extern char** environ;

namespace tovrin::platform {
namespace {

// Commands started and not reaped yet. Each is reaped, without waiting, at a later start: the
// system has no way to hand a child to init, and `open` ends at once.
std::mutex startedMutex;
std::vector<pid_t> started;

}  // namespace

bool startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Only standard input, output and error pass to the command: the system has no close_range,
  // and it must not hold curl's sockets or the display's descriptors. Nor our blocked signals.
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGMASK));
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(&actions, fd);

  pid_t pid = -1;
  // The system's spawn reports a program that cannot be run as its own error.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return false;

  std::lock_guard lock(startedMutex);
  std::erase_if(started, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
  started.push_back(pid);
  return true;
}

}  // namespace tovrin::platform
