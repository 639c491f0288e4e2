#include "analytics/report_queue.h"

#include <utility>

namespace tovrin::analytics {

ReportQueue::ReportQueue(Send send, std::size_t capacity)
    : send_(std::move(send)),
      capacity_(capacity),
      thread_([this](StopToken stop) { run(std::move(stop)); }) {}

ReportQueue::~ReportQueue() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool ReportQueue::push(std::string form, bool last) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    queued = enqueue(std::move(form), last, false).has_value();
  }
  if (queued) changed_.notify_all();
  return queued;
}

Status ReportQueue::send(std::string form, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::optional<std::uint64_t> number = enqueue(std::move(form), false, true);
  if (!number) return Error{ErrorKind::tooLarge, "the report queue is full"};
  changed_.notify_all();
  if (!changed_.wait_until(lock, deadline, [&] { return done_ >= *number; })) {
    // Its outcome is of no use to anyone once its waiter has gone.
    abandoned_.insert(*number);
    return Error{ErrorKind::timeout, "the report was not sent in time"};
  }
  return std::move(outcomes_.extract(*number).mapped());
}

std::optional<std::uint64_t> ReportQueue::enqueue(std::string form, bool last, bool awaited) {
  if (sealed_ || queued_.size() >= capacity_) {
    ++dropped_;
    return std::nullopt;
  }
  const std::uint64_t number = ++pushed_;
  queued_.push_back({std::move(form), number, awaited});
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
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  return all;
}

std::size_t ReportQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ReportQueue::run(StopToken stop) {
  for (;;) {
    Report report;
    {
      std::unique_lock lock(mutex_);
      // Once stopped, nothing more goes out, even when reports are waiting.
      changed_.wait(lock, stop, [&] { return !queued_.empty(); });
      if (stop.stop_requested()) return;
      report = std::move(queued_.front());
      queued_.pop_front();
    }
    Status outcome = send_(report.form, stop);
    {
      std::lock_guard lock(mutex_);
      ++done_;
      if (report.awaited && abandoned_.erase(report.number) == 0) {
        outcomes_.emplace(report.number, std::move(outcome));
      }
    }
    changed_.notify_all();
  }
}

}  // namespace tovrin::analytics
