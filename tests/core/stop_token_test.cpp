#include "core/stop_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "support/wait.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Action = std::function<void()>;

// The same cases run on our own implementation and, where the library has one, on the standard
// one: the two must behave alike, since which one a build gets depends on its C++ library.
struct Portable {
  using Source = portable::StopSource;
  using Token = portable::StopToken;
  using Callback = portable::StopCallback<Action>;
  using Thread = portable::JThread;
  using Condition = portable::ConditionVariable;
};
#if defined(__cpp_lib_jthread)
struct Standard {
  using Source = std::stop_source;
  using Token = std::stop_token;
  using Callback = std::stop_callback<Action>;
  using Thread = std::jthread;
  using Condition = std::condition_variable_any;
};
using Implementations = ::testing::Types<Portable, Standard>;
#else
using Implementations = ::testing::Types<Portable>;
#endif

template <class T>
class StopTokenTest : public ::testing::Test {};
TYPED_TEST_SUITE(StopTokenTest, Implementations);

TYPED_TEST(StopTokenTest, OnlyTheFirstRequestCountsAndEveryTokenSeesIt) {
  typename TypeParam::Source source;
  const typename TypeParam::Token before = source.get_token();
  EXPECT_TRUE(before.stop_possible());
  EXPECT_FALSE(before.stop_requested());

  EXPECT_TRUE(source.request_stop());
  EXPECT_FALSE(source.request_stop());
  EXPECT_TRUE(before.stop_requested());
  EXPECT_TRUE(source.get_token().stop_requested());
  typename TypeParam::Source copy = source;
  EXPECT_TRUE(copy.stop_requested());
}

TYPED_TEST(StopTokenTest, ATokenWithoutASourceCanNeverStop) {
  const typename TypeParam::Token empty;
  EXPECT_FALSE(empty.stop_possible());
  EXPECT_FALSE(empty.stop_requested());

  std::optional<typename TypeParam::Source> source(std::in_place);
  const typename TypeParam::Token token = source->get_token();
  source.reset();
  EXPECT_FALSE(token.stop_possible());
  bool ran = false;
  {
    typename TypeParam::Callback never(token, [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TYPED_TEST(StopTokenTest, CallbacksRunOnceWhenRegisteredAndNotAfterDeregistering) {
  typename TypeParam::Source source;
  int early = 0;
  int gone = 0;
  typename TypeParam::Callback registered(source.get_token(), [&] { ++early; });
  {
    typename TypeParam::Callback deregistered(source.get_token(), [&] { ++gone; });
  }
  std::thread::id ranOn;
  typename TypeParam::Callback second(source.get_token(),
                                      [&] { ranOn = std::this_thread::get_id(); });

  std::thread requester([&] { source.request_stop(); });
  const std::thread::id requesterID = requester.get_id();
  requester.join();
  source.request_stop();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(ranOn, requesterID);

  // Registered after the request: runs at once, in the registering thread.
  int late = 0;
  typename TypeParam::Callback afterwards(source.get_token(), [&] {
    ++late;
    ranOn = std::this_thread::get_id();
  });
  EXPECT_EQ(late, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TYPED_TEST(StopTokenTest, DeregisteringWaitsForACallbackRunningElsewhere) {
  typename TypeParam::Source source;
  test::Gate gate;
  std::atomic<bool> finished{false};
  std::optional<typename TypeParam::Callback> callback;
  callback.emplace(source.get_token(), [&] {
    gate.pass();
    finished = true;
  });
  std::thread requester([&] { source.request_stop(); });
  ASSERT_TRUE(gate.waitArrived(1));
  std::thread opener([&] { gate.open(); });
  callback.reset();  // must not return while the callback may still touch what it captured
  EXPECT_TRUE(finished);
  opener.join();
  requester.join();
}

TYPED_TEST(StopTokenTest, ACallbackMayDeregisterItself) {
  typename TypeParam::Source source;
  std::optional<typename TypeParam::Callback> callback;
  bool ran = false;
  callback.emplace(source.get_token(), [&] {
    ran = true;
    callback.reset();
  });
  source.request_stop();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(callback.has_value());
}

TYPED_TEST(StopTokenTest, RegisteringAndRequestingFromManyThreadsRunsEachCallbackOnce) {
  for (int round = 0; round < 50; ++round) {
    typename TypeParam::Source source;
    std::atomic<int> calls{0};
    std::atomic<int> kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        typename TypeParam::Callback callback(source.get_token(), [&] { ++calls; });
        if (t % 2 == 0) source.request_stop();
        ++kept;
        // Deregistration races the request half the time: either way the callback runs at most
        // once, and it has run when the request came first.
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kept, 4);
    EXPECT_LE(calls, 4);
    EXPECT_GE(calls, 1);  // the requesting threads' own callbacks were still registered
  }
}

TYPED_TEST(StopTokenTest, AThreadIsAskedToStopAndJoinedWhenItGoes) {
  std::atomic<bool> sawStop{false};
  {
    typename TypeParam::Thread worker([&](typename TypeParam::Token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      sawStop = true;
    });
    EXPECT_TRUE(worker.joinable());
  }
  EXPECT_TRUE(sawStop);

  // Assigning over a running thread stops and joins it first.
  std::atomic<int> stopped{0};
  auto spinUntilStopped = [&](typename TypeParam::Token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
    ++stopped;
  };
  typename TypeParam::Thread worker(spinUntilStopped);
  worker = typename TypeParam::Thread(spinUntilStopped);
  EXPECT_EQ(stopped, 1);
  worker = typename TypeParam::Thread();
  EXPECT_EQ(stopped, 2);
  EXPECT_FALSE(worker.joinable());

  // A function that takes no token is simply run.
  bool ran = false;
  {
    typename TypeParam::Thread plain([&] { ran = true; });
  }
  EXPECT_TRUE(ran);
}

TYPED_TEST(StopTokenTest, AWaitEndsOnItsPredicateOrOnAStopRequest) {
  typename TypeParam::Condition changed;
  std::mutex mutex;
  bool ready = false;

  {  // the predicate comes true
    typename TypeParam::Source source;
    std::thread setter([&] {
      std::lock_guard lock(mutex);
      ready = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait(lock, source.get_token(), [&] { return ready; }));
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    setter.join();
  }
  ready = false;
  {  // a stop request from another thread wakes the waiter with no notification of its own
    typename TypeParam::Source source;
    std::atomic<bool> waiting{false};
    bool woke = true;
    std::thread waiter([&] {
      std::unique_lock lock(mutex);
      waiting = true;
      woke = changed.wait(lock, source.get_token(), [&] { return ready; });
    });
    ASSERT_TRUE(test::waitUntil([&] { return waiting.load(); }));
    source.request_stop();
    waiter.join();
    EXPECT_FALSE(woke);
  }
  {  // stopped before the wait: no wait at all
    typename TypeParam::Source source;
    source.request_stop();
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, source.get_token(), 1h, [&] { return ready; }));
  }
  {  // the time runs out
    typename TypeParam::Source source;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait_for(lock, source.get_token(), 1ms, [&] { return ready; }));
    EXPECT_FALSE(
        changed.wait_until(lock, std::chrono::steady_clock::now() + 1ms, [&] { return ready; }));
  }
}

TYPED_TEST(StopTokenTest, AStopRequestedJustBeforeTheWaitIsNeverLost) {
  // The request lands between the waiter's look at the token and its sleep as often as the
  // scheduler allows; a lost wake-up would hang here until the test's deadline.
  typename TypeParam::Condition changed;
  std::mutex mutex;
  for (int round = 0; round < 200; ++round) {
    typename TypeParam::Source source;
    std::thread requester([&] { source.request_stop(); });
    std::unique_lock lock(mutex);
    EXPECT_FALSE(changed.wait(lock, source.get_token(), [] { return false; }));
    lock.unlock();
    requester.join();
  }
}

}  // namespace
}  // namespace tovrin
