#include "analytics/report_queue.h"

#include <utility>

namespace tovrin::analytics {

ReportQueue::ReportQueue(Send send, std::size_t capacity)
    : send_(std::move(send)), capacity_(capacity) {
  for (std::size_t i = 0; i < kMaxInFlight; ++i) {
    senders_.emplace_back([this](StopToken stop) { run(std::move(stop)); });
  }
}

ReportQueue::~ReportQueue() {
  for (JThread& sender : senders_) sender.request_stop();
  senders_.clear();  // joins each
}

bool ReportQueue::push(std::string form, bool last, Order order) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    queued = enqueue(std::move(form), last, order, false).has_value();
  }
  if (queued) changed_.notify_all();
  return queued;
}

Status ReportQueue::send(std::string form, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::optional<std::uint64_t> number = enqueue(std::move(form), false, Order::inTurn, true);
  if (!number) return Error{ErrorKind::tooLarge, "the report queue is full"};
  changed_.notify_all();
  if (!changed_.wait_until(lock, deadline, [&] { return outcomes_.contains(*number); })) {
    // Its outcome is of no use to anyone once its waiter has gone.
    abandoned_.insert(*number);
    return Error{ErrorKind::timeout, "the report was not sent in time"};
  }
  return std::move(outcomes_.extract(*number).mapped());
}

std::optional<std::uint64_t> ReportQueue::enqueue(std::string form, bool last, Order order,
                                                  bool awaited) {
  if (sealed_ || queued_.size() >= capacity_) {
    ++dropped_;
    return std::nullopt;
  }
  const std::uint64_t number = ++pushed_;
  queued_.push_back({std::move(form), number, order, awaited});
  sealed_ = sealed_ || last;
  return number;
}

bool ReportQueue::finish(Clock::time_point deadline) {
  bool all = false;
  {
    std::unique_lock lock(mutex_);
    sealed_ = true;
    all = changed_.wait_until(lock, deadline, [&] { return done_ >= pushed_; });
  }
  for (JThread& sender : senders_) sender.request_stop();
  senders_.clear();
  return all;
}

std::size_t ReportQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool ReportQueue::frontMayStart() const {
  if (queued_.empty() || inTurnInFlight_) return false;
  return queued_.front().order == Order::alongside || inFlight_ == 0;
}

void ReportQueue::run(StopToken stop) {
  for (;;) {
    Report report;
    {
      std::unique_lock lock(mutex_);
      // Once stopped, nothing more goes out, even when reports are waiting.
      changed_.wait(lock, stop, [&] { return frontMayStart(); });
      if (stop.stop_requested()) return;
      report = std::move(queued_.front());
      queued_.pop_front();
      ++inFlight_;
      if (report.order == Order::inTurn) inTurnInFlight_ = true;
    }
    // The next report may be free to go beside this one.
    changed_.notify_all();
    Status outcome = send_(report.form, stop);
    {
      std::lock_guard lock(mutex_);
      --inFlight_;
      if (report.order == Order::inTurn) inTurnInFlight_ = false;
      ++done_;
      if (report.awaited && abandoned_.erase(report.number) == 0) {
        outcomes_.emplace(report.number, std::move(outcome));
      }
    }
    changed_.notify_all();
  }
}

}  // namespace tovrin::analytics
