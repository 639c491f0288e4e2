#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/stop_token.h"
#include "job/events.h"

namespace tovrin::job {

// The downloads' events while the list is still being read. The downloads start with the first
// page, but every listener hears the run as it always has: the list whole and its total first,
// then the posts. Held events wait here, and are told in their order once the list is complete.
class HeldEvents {
 public:
  // Room for the events of about two thousand posts (each told in four or five events, at about
  // 350 bytes each): a download that would hold more waits for the list instead, so that memory
  // stays bounded however long the list takes. Over 20 ms round trips, the downloads of a list
  // of 2,000 posts hold about 3,500 events before its last page is in.
  static constexpr std::size_t kRoom = 8000;

  explicit HeldEvents(Observer& observer) : observer_(observer) {}

  // Keeps `event` for later; false once the events are released, and the caller tells it
  // itself. The bytes of a medium's body are summed while held: they are many.
  bool hold(const Event& event);
  // Tells `first`, then every event held, in their order; from then on nothing is held. Nothing
  // is told once `stop` is requested.
  void release(const Event& first, const StopToken& stop);
  // Forgets what is held; from then on nothing is held.
  void drop();
  // Waits while the held events fill their room, until they are released or the stop comes.
  void waitForRoom(const StopToken& stop);
  bool holding() const { return holding_.load(); }

 private:
  Observer& observer_;
  std::atomic<bool> holding_{true};
  std::mutex mutex_;
  ConditionVariable released_;
  std::vector<Event> held_;
  // Where the held bytes of a medium's body are summed, until the medium is done with.
  std::map<std::pair<std::string, MediaKind>, std::size_t> bytesAt_;
};

}  // namespace tovrin::job
