#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tovrin::platform {
namespace {

// The signals below go to the whole process, which has no thread but the test's own and the
// watcher's.

// The signals a watcher handed over, in order.
class Seen {
 public:
  TerminationSignals::Callback callback() {
    return [this](int signal) {
      {
        std::lock_guard lock(mutex_);
        signals_.push_back(signal);
      }
      changed_.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return signals_.size() >= count; });
  }
  std::vector<int> list() {
    std::lock_guard lock(mutex_);
    return signals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> signals_;
};

TEST(TerminationSignals, HandsEverySignalToTheCallback) {
  Seen seen;
  TerminationSignals watcher({SIGTERM, SIGHUP, SIGINT}, seen.callback());
  const std::vector<int> sent{SIGTERM, SIGHUP, SIGINT, SIGTERM};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(::kill(::getpid(), sent[i]), 0);
    ASSERT_TRUE(seen.waitFor(i + 1)) << i;
  }
  EXPECT_EQ(seen.list(), sent);
}

TEST(TerminationSignals, AWakeSignalFromOutsideDoesNotEndTheWatching) {
  // Blocked in this thread too, so that it goes to the watcher rather than ending the test.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &wake, nullptr), 0);
  Seen seen;
  TerminationSignals watcher({SIGTERM}, seen.callback());
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(seen.waitFor(1));
  // Pending signals go lowest number first: by now the wake signal has been taken.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(seen.waitFor(2));
  EXPECT_EQ(seen.list(), (std::vector<int>{SIGTERM, SIGTERM}));
}

TEST(TerminationSignals, OnceStoppedSignalsWaitUnhandled) {
  Seen seen;
  TerminationSignals watcher({SIGHUP}, seen.callback());
  watcher.stop();
  watcher.stop();
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_TRUE(sigismember(&pending, SIGHUP));
  EXPECT_TRUE(seen.list().empty());
  // Taken here, so that it reaches no later test of this process.
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  int taken = 0;
  ASSERT_EQ(sigwait(&hup, &taken), 0);
  EXPECT_EQ(taken, SIGHUP);
}

}  // namespace
}  // namespace tovrin::platform
