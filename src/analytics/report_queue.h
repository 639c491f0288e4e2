#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/stop_token.h"

namespace tovrin::analytics {

// How a report stands among the others.
enum class Order {
  // Sent alone: once every report queued before it is done, and before any queued after it
  // starts. The reports that mark a run's steps, whose order the collector must see.
  inTurn,
  // Sent beside the reports of the same kind next to it in the queue, up to kMaxInFlight at once,
  // in any order among them: one per photo or video, which would otherwise hold a slow
  // collector's queue up far beyond the run.
  alongside,
};

// Sends reports from threads of its own, in the order they were queued (but for reports sent
// alongside each other), so that no caller ever waits for the collector. A report that cannot be
// sent is dropped, and so is one that finds the queue full: memory stays flat whatever the
// collector does.
class ReportQueue {
 public:
  // Sends one report; gives up once `stop` is requested. Called on several threads at once.
  using Send = std::function<Status(const std::string& form, StopToken stop)>;
  using Clock = std::chrono::steady_clock;

  // As many as the downloads that once sent the reports themselves, side by side.
  static constexpr std::size_t kMaxInFlight = 10;

  ReportQueue(Send send, std::size_t capacity);
  // Stops at once: what is still queued is dropped, and a report on its way is given up.
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // Queues a report and returns at once. False when it was dropped: the queue is full, or
  // sealed. With `last`, the queue takes nothing after it.
  bool push(std::string form, bool last = false, Order order = Order::inTurn);
  // Queues a report and waits until it has been sent or given up, or the deadline has passed:
  // the outcome of the send, or a timeout when the deadline came first (the report may still
  // go out later).
  Status send(std::string form, Clock::time_point deadline);
  // Waits until everything queued has been sent or given up, or the deadline has passed, then
  // stops: whatever is left is dropped. Whether everything went before the deadline.
  bool finish(Clock::time_point deadline);
  // Reports dropped so far for want of room or once sealed.
  std::size_t dropped() const;

 private:
  struct Report {
    std::string form;
    std::uint64_t number = 0;
    Order order = Order::inTurn;
    bool awaited = false;  // someone waits for its outcome
  };
  // With the lock held. The report's number, or nothing when it was dropped.
  std::optional<std::uint64_t> enqueue(std::string form, bool last, Order order, bool awaited);
  // With the lock held: whether the report at the front may go out now.
  bool frontMayStart() const;
  void run(StopToken stop);

  const Send send_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  ConditionVariable changed_;
  std::deque<Report> queued_;
  std::uint64_t pushed_ = 0;                  // numbers handed out; the first report is number 1
  std::uint64_t done_ = 0;                    // reports sent or given up
  std::size_t inFlight_ = 0;                  // reports on their way
  bool inTurnInFlight_ = false;               // one of them goes alone
  std::map<std::uint64_t, Status> outcomes_;  // of awaited reports, until their waiter takes them
  std::set<std::uint64_t> abandoned_;         // awaited reports whose waiter gave up
  bool sealed_ = false;
  std::size_t dropped_ = 0;
  std::vector<JThread> senders_;  // last: start once everything above exists, stop first
};

}  // namespace tovrin::analytics
