/*
 * Blocks callers of pass() on a condition variable until open() sets a flag or their bound runs
 * out. The same variable wakes waitUntil(), so changes to the counts notify as well. Once open,
 * the gate stays open, and later callers pass straight through but are still counted.
 */
#include "support/gate.h"

namespace tovrin::test {

bool Gate::pass(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  ++arrived_;
  ++held_;
  changed_.notify_all();
  const bool opened = changed_.wait_for(lock, bound, [this] { return open_; });
  --held_;
  changed_.notify_all();
  return opened;
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Gate::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

std::size_t Gate::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool Gate::waitUntil(const std::function<bool(std::size_t arrived, std::size_t held)>& done,
                     std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held, so it must use its arguments and not call the gate's own
  // methods.
  return changed_.wait_for(lock, deadline, [&] { return done(arrived_, held_); });
}

bool Gate::waitArrived(std::size_t atLeast, std::chrono::milliseconds deadline) {
  return waitUntil([atLeast](std::size_t arrived, std::size_t) { return arrived >= atLeast; },
                   deadline);
}

}  // namespace tovrin::test
