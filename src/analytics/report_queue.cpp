#include "analytics/report_queue.h"

#include <utility>

namespace tovrin::analytics {

ReportQueue::ReportQueue(Send send, std::size_t capacity)
    : send_(std::move(send)), capacity_(capacity) {
  for (std::size_t i = 0; i < kMaxInFlight; ++i) {
    senders_.emplace_back([this] { run(stop_.get_token()); });
  }
}

ReportQueue::~ReportQueue() {
  stop_.request_stop();
  senders_.clear();  // joins each
}

bool ReportQueue::push(std::string form, bool last, Order order) {
  bool queued = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queued = enqueue(std::move(form), last, order, false).has_value();
    // A sender busy with the report before takes this one next by itself: waking an idle one
    // that may not start would only cost a switch for every report. One idle sender keeps an
    // eye on how long the busy one takes, though.
    wake = queued && (frontMayStart(Clock::now()) || watching_ == 0);
  }
  if (wake) startable_.notify_one();
  return queued;
}

Status ReportQueue::send(std::string form, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::optional<std::uint64_t> number = enqueue(std::move(form), false, Order::inTurn, true);
  if (!number) return Error{ErrorKind::tooLarge, "the report queue is full"};
  startable_.notify_one();
  if (!reportDone_.wait_until(lock, deadline, [&] { return outcomes_.contains(*number); })) {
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
  // A form is built up piece by piece, with room to spare: a full queue holds thousands.
  form.shrink_to_fit();
  queued_.push_back({std::move(form), number, order, awaited});
  sealed_ = sealed_ || last;
  return number;
}

bool ReportQueue::finish(Clock::time_point deadline) {
  bool all = false;
  {
    std::unique_lock lock(mutex_);
    sealed_ = true;
    all = reportDone_.wait_until(lock, deadline, [&] { return done_ >= pushed_; });
  }
  stop_.request_stop();
  senders_.clear();
  return all;
}

std::size_t ReportQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool ReportQueue::frontMayStart(Clock::time_point now) {
  if (queued_.empty() || inTurnInFlight_) return false;
  if (inFlight_ == 0) return true;
  if (queued_.front().order != Order::alongside) return false;
  catchingUp_ = catchingUp_ || lastAnswerSlow_ || now - aloneSince_ >= kSlowCollector ||
                queued_.size() >= kBehind;
  return catchingUp_;
}

void ReportQueue::run(StopToken stop) {
  for (;;) {
    Report report;
    {
      std::unique_lock lock(mutex_);
      // Once stopped, nothing more goes out, even when reports are waiting. While reports wait
      // for one on its way, how long it takes is looked at now and then: long enough, and more
      // senders join in.
      auto mayStart = [&] { return frontMayStart(Clock::now()); };
      auto watchNeeded = [&] { return !queued_.empty() && watching_ == 0; };
      while (!stop.stop_requested() && !mayStart()) {
        if (watchNeeded()) {
          ++watching_;
          startable_.wait_for(lock, stop, kSlowCollector, mayStart);
          --watching_;
        } else {
          startable_.wait(lock, stop, [&] { return mayStart() || watchNeeded(); });
        }
      }
      if (stop.stop_requested()) return;
      report = std::move(queued_.front());
      queued_.pop_front();
      if (queued_.empty()) catchingUp_ = false;
      if (inFlight_++ == 0) aloneSince_ = Clock::now();
      if (report.order == Order::inTurn) inTurnInFlight_ = true;
      // The next report may be free to go beside this one: another sender takes it.
      if (frontMayStart(Clock::now())) startable_.notify_one();
    }
    const Clock::time_point started = Clock::now();
    Status outcome = send_(report.form, stop);
    const bool slow = Clock::now() - started >= kSlowCollector;
    {
      std::lock_guard lock(mutex_);
      lastAnswerSlow_ = slow;
      --inFlight_;
      if (report.order == Order::inTurn) inTurnInFlight_ = false;
      ++done_;
      if (report.awaited && abandoned_.erase(report.number) == 0) {
        outcomes_.emplace(report.number, std::move(outcome));
      }
    }
    // This sender takes the next report itself; another is woken by the one that takes it.
    reportDone_.notify_all();
  }
}

}  // namespace tovrin::analytics
