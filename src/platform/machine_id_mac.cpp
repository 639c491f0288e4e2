#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/machine_id.h"

extern char** environ;

namespace tovrin::platform {

std::string machineID() {
  int out[2];
  if (pipe(out) != 0) return "555";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char arg0[] = "ioreg", arg1[] = "-rd1", arg2[] = "-c", arg3[] = "IOPlatformExpertDevice";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = -1;
  // By its full path: a trimmed PATH (a launch agent's, say) would otherwise miss /usr/sbin, and
  // the identifier would quietly become the placeholder.
  int rc = posix_spawn(&pid, "/usr/sbin/ioreg", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  std::string id = parseIoregPlatformUUID(text);
  return id.empty() ? "555" : id;
}

}  // namespace tovrin::platform
