/*
 * Queues events in arrival order until release() replays them or drop() discards them. Either one
 * ends the holding for good, after which hold() returns false. hold() itself never checks for
 * room, so callers bound the queue by calling waitForRoom() first.
 */
#include "job/held_events.h"

namespace tovrin::job {

bool HeldEvents::hold(const Event& event) {
  std::lock_guard lock(mutex_);
  if (!holding_.load()) return false;
  if (const auto* bytes = std::get_if<BytesReceived>(&event)) {
    // Pieces of 100 and 50 bytes become one event of 150 at the first piece's place; the index
    // stays valid because held_ only grows while holding.
    const auto [at, added] = bytesAt_.try_emplace({bytes->postID, bytes->kind}, held_.size());
    if (!added) {
      std::get<BytesReceived>(held_[at->second]).bytes += bytes->bytes;
      return true;
    }
  } else if (const auto* medium = std::get_if<MediaFinished>(&event)) {
    bytesAt_.erase({medium->postID, medium->kind});
  }
  held_.push_back(event);
  return true;
}

void HeldEvents::release(const Event& first, const StopToken& stop) {
  {
    // Told with the lock held: an event of a download that comes meanwhile waits for its turn,
    // after these.
    std::lock_guard lock(mutex_);
    // The observer must not call hold() or drop() from here: the mutex is not recursive.
    if (!stop.stop_requested()) observer_.onEvent(first);
    for (const Event& event : held_) {
      if (stop.stop_requested()) break;
      observer_.onEvent(event);
    }
    std::vector<Event>().swap(held_);
    bytesAt_.clear();
    holding_.store(false);
  }
  released_.notify_all();
}

void HeldEvents::drop() {
  {
    std::lock_guard lock(mutex_);
    std::vector<Event>().swap(held_);
    bytesAt_.clear();
    holding_.store(false);
  }
  released_.notify_all();
}

void HeldEvents::waitForRoom(const StopToken& stop) {
  if (!holding_.load()) return;
  std::unique_lock lock(mutex_);
  // Nothing is reserved: several callers may pass at 7,999 events and overshoot kRoom.
  released_.wait(lock, stop, [&] { return !holding_.load() || held_.size() < kRoom; });
}

}  // namespace tovrin::job
