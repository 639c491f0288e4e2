#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "stop_token.h"

namespace tovrin {

// The one queue between threads: first in, first out, across all producers. With a capacity, a
// producer waits while it is full, so that a fast producer cannot pile up work in memory. Once
// closed it takes nothing more, and consumers get what is left and then nothing.
template <class T>
class BlockingQueue {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit BlockingQueue(std::size_t capacity = kUnbounded) : capacity_(capacity) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Waits while the queue is full. False, and the item dropped, once it is closed.
  bool push(T item) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  // Waits for the next item; nothing once the queue is closed and empty, or `stop` is requested.
  std::optional<T> pop(StopToken stop = {}) {
    std::optional<T> item;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [&] { return closed_ || !items_.empty(); })) return item;
      item = takeFront();
    }
    changed_.notify_all();
    return item;
  }

  // The next item if one is waiting, without waiting.
  std::optional<T> tryPop() {
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      item = takeFront();
    }
    changed_.notify_all();
    return item;
  }

  // Waits for at least one item and takes all that wait, in order: one wake-up for a batch.
  // Empty once the queue is closed and empty.
  std::deque<T> popAll() {
    std::deque<T> items;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
      items.swap(items_);
    }
    changed_.notify_all();
    return items;
  }

  // Wakes every waiter; what is queued can still be taken.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  // With the lock held.
  std::optional<T> takeFront() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  // Any change: an item in or out, or the close. Producers and consumers wait on the one
  // variable, so every change wakes all of them to look again.
  ConditionVariable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tovrin
