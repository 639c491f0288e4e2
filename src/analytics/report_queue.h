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
  // in any order among them, once they have piled up: one per photo or video, which would
  // otherwise hold a slow collector's queue up far beyond the run.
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
  // A collector that takes this long to answer a report is slow: reports alongside then go to
  // it several at once. One that answers at once takes well under a millisecond on loopback,
  // and a few on a busy machine; the queue may still fall behind the downloads then, but more
  // senders would only take the downloads' CPU.
  static constexpr std::chrono::milliseconds kSlowCollector{50};
  // A queue this long has fallen behind the downloads, however fast the collector answers:
  // reports alongside then go several at once too, or the last of them would be sent only after
  // the downloads end.
  static constexpr std::size_t kBehind = 2 * kMaxInFlight;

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
  // With the lock held: whether the report at the front may go out at `now`.
  bool frontMayStart(Clock::time_point now);
  void run(StopToken stop);

  const Send send_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  // A sender is woken for each report that may start, one at a time: waking all ten for every
  // report queued cost more CPU than the reports themselves.
  ConditionVariable startable_;
  ConditionVariable reportDone_;  // a report was sent or given up
  std::deque<Report> queued_;
  std::uint64_t pushed_ = 0;     // numbers handed out; the first report is number 1
  std::uint64_t done_ = 0;       // reports sent or given up
  std::size_t inFlight_ = 0;     // reports on their way
  bool inTurnInFlight_ = false;  // one of them goes alone
  // The collector has been slow to answer: reports alongside go several at once until the
  // queue is empty again. A collector that answers at once is sent one report at a time:
  // sending them side by side while the downloads run cost a quarter more CPU and a fifth more
  // time on 2,000 photos (measured).
  bool catchingUp_ = false;
  bool lastAnswerSlow_ = false;               // the last report sent took kSlowCollector or more
  Clock::time_point aloneSince_;              // when the report that went out alone started
  std::size_t watching_ = 0;                  // idle senders that look again after kSlowCollector
  std::map<std::uint64_t, Status> outcomes_;  // of awaited reports, until their waiter takes them
  std::set<std::uint64_t> abandoned_;         // awaited reports whose waiter gave up
  bool sealed_ = false;
  std::size_t dropped_ = 0;
  // One stop for all the senders at once: stopped one by one, a sender not yet told could take
  // the next report while another gives up its own.
  StopSource stop_;
  std::vector<JThread> senders_;  // last: start once everything above exists, stop first
};

}  // namespace tovrin::analytics
