// Stands in for the window program's start-up in the single-instance tests.
//
//   links_instance_helper launch FOLDER [ARGS...]  start as the program would with ARGS: forward
//       the link (or, without one, ask to be brought forward) and exit 0, or serve, printing
//       "serving" and then "got LINK" for every link (its own first) and "raise" for every
//       request to bring the window forward, until standard input closes.
//   links_instance_helper forward FOLDER LINK       only forward; exit 0 when taken, else 1.
//   links_instance_helper launch-after FOLDER BARRIER [ARGS...]  print "ready", wait until the
//       lock on the file BARRIER, which the test holds, can be shared, then launch: the test
//       lets several starts go at the same moment.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "link/instance.h"

namespace {

std::mutex printing;

void say(const std::string& line) {
  std::lock_guard lock(printing);
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin::link;
  if (argc < 3) return 64;
  std::string mode = argv[1];
  std::filesystem::path folder = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
  if (mode == "forward")
    return args.size() == 1 && forwardToRunningInstance(folder, args[0]) ? 0 : 1;
  int skip = 2;
  if (mode == "launch-after") {
    if (argc < 4) return 64;
    int barrier = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (barrier < 0) return 65;
    say("ready");
    while (::flock(barrier, LOCK_SH) != 0) {
      if (errno != EINTR) return 65;
    }
    ::close(barrier);
    skip = 3;
  } else if (mode != "launch") {
    return 64;
  }

  // As the program does, with FOLDER (or BARRIER) in the place of the program's name.
  LaunchArgs launch = takeLaunchArgs(argc - skip, argv + skip);
  if (!launch.warning.empty()) std::cerr << launch.warning << std::endl;
  auto claim = claimOrForward(folder, launch.url,
                              [](std::string url) { say(url.empty() ? "raise" : "got " + url); });
  if (!claim) {
    std::cerr << claim.error().message << std::endl;
    return 2;
  }
  if (claim->forwarded) return 0;
  say("serving");
  if (!launch.url.empty()) say("got " + launch.url);
  while (std::getchar() != EOF) {
  }
  return 0;
}
