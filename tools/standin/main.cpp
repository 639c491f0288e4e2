// tovrin-standin: a local stand-in of the home-page service and the usage-report collector.
// Prints its base address as the first line of standard output, then one line per usage
// report; runs until SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "standin/options.h"
#include "standin/service.h"

namespace {

std::mutex outMutex;

// Whole lines, flushed at once: scripts read standard output through a pipe and wait for
// particular lines.
void printLine(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin::standin;
  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "tovrin-standin: %s\n", options.error().message.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usage("tovrin-standin").c_str(), stdout);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for sigwait below instead of killing the process midway.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader of our output that goes away must not end the service.
  signal(SIGPIPE, SIG_IGN);

  Service service(options->config, printLine);
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "tovrin-standin: %s\n", started.error().message.c_str());
    return 1;
  }
  printLine(service.base());
  const auto& shape = options->config.shape;
  for (const auto& home : options->config.homes) {
    std::fprintf(
        stderr, "tovrin-standin: home %s: %u posts (%u videos, %u private, %u Flash, %u text)\n",
        home.c_str(), shape.posts, shape.videos, shape.privatePosts, shape.flash, shape.text);
  }
  std::fprintf(stderr, "tovrin-standin: login cookie cookieinfouser=%s\n",
               options->config.cookie.c_str());

  int received = 0;
  sigwait(&stopSignals, &received);
  service.stop();
  return 0;
}
