/*
 * Exercises a bounded queue shared between threads: order under contention, blocking on a full
 * queue, and the ways a wait can end. The blocking calls run on other threads while the test
 * thread supplies the event that should release them, such as a pop, a close or a stop request.
 * Their results are then collected through futures.
 */
#include "core/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/stop_token.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

TEST(BlockingQueue, KeepsTheOrderOfEveryProducer) {
  BlockingQueue<int> queue(3);  // small, so that producers wait on each other
  constexpr int kPerProducer = 2000;
  std::vector<JThread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&queue, p] {
      // The value carries its origin: producer 2 pushes 4000 to 5999, so 4003 divides back to
      // producer 2, item 3.
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(queue.push(p * kPerProducer + i));
    });
  }
  std::vector<int> next(4, 0);
  for (int n = 0; n < 4 * kPerProducer; ++n) {
    auto item = queue.pop();
    ASSERT_TRUE(item.has_value());
    const int p = *item / kPerProducer;
    // Producers may interleave freely, but each one's items must arrive as 0, 1, 2 and so on, so a
    // lost, repeated or swapped item fails here.
    EXPECT_EQ(*item % kPerProducer, next[p]++) << "producer " << p;
  }
  EXPECT_EQ(queue.tryPop(), std::nullopt);
}

TEST(BlockingQueue, AFullQueueHoldsItsProducerUntilThereIsRoom) {
  BlockingQueue<std::string> queue(1);
  ASSERT_TRUE(queue.push("first"));
  std::atomic<bool> pushed{false};
  auto second = std::async(std::launch::async, [&] {
    bool ok = queue.push("second");
    pushed = true;
    return ok;
  });
  // The producer can only be seen not to have finished; nothing else tells that it waits.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(pushed.load());
  // Taking the first item frees the single slot, which lets the blocked push finish.
  EXPECT_EQ(queue.pop(), std::optional<std::string>("first"));
  EXPECT_TRUE(second.get());
  EXPECT_EQ(queue.pop(), std::optional<std::string>("second"));
}

TEST(BlockingQueue, CloseWakesEveryoneAndLeavesWhatIsQueued) {
  BlockingQueue<int> queue(1);
  ASSERT_TRUE(queue.push(1));
  // The only slot is taken, so this push fails whether close comes before it or during its wait.
  auto waitingProducer = std::async(std::launch::async, [&] { return queue.push(2); });
  BlockingQueue<int> empty;
  auto waitingConsumer = std::async(std::launch::async, [&] { return empty.pop(); });
  auto waitingBatch = std::async(std::launch::async, [&] { return empty.popAll(); });
  queue.close();
  empty.close();
  EXPECT_FALSE(waitingProducer.get());
  EXPECT_EQ(waitingConsumer.get(), std::nullopt);
  EXPECT_TRUE(waitingBatch.get().empty());
  EXPECT_FALSE(queue.push(3));
  // Closing refuses new items but keeps queued ones; an empty result comes only after they are
  // drained.
  EXPECT_EQ(queue.pop(), std::optional<int>(1));
  EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BlockingQueue, AStopRequestEndsTheWait) {
  BlockingQueue<int> queue;
  StopSource stop;
  auto consumer = std::async(std::launch::async, [&] { return queue.pop(stop.get_token()); });
  // Nothing is pushed and the queue stays open, so the stop alone can end the pop, even if it is
  // requested before the pop begins.
  stop.request_stop();
  EXPECT_EQ(consumer.get(), std::nullopt);
}

TEST(BlockingQueue, PopAllTakesTheBatchInOrder) {
  BlockingQueue<int> queue;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.push(i));
  auto batch = queue.popAll();
  EXPECT_EQ(std::vector<int>(batch.begin(), batch.end()), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(queue.tryPop(), std::nullopt);
}

}  // namespace
}  // namespace tovrin
