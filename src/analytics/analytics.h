#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "analytics/report_queue.h"
#include "core/http.h"
#include "core/result.h"
#include "core/stop_token.h"

namespace tovrin::analytics {

// Where usage reports go. The defaults are compiled in; tests point them at a loopback
// collector. An empty endpoint means the build sends no reports at all.
struct Settings {
  std::string endpoint;    // https address whose path is "/collect"
  std::string docHost;     // "dh" of page views
  std::string trackingID;  // "tid", UA-number-number
  http::Settings http;
  // A hung endpoint holds one report no longer than this, and the start-up page view, which
  // its caller waits for, no longer either.
  std::chrono::milliseconds limit{5000};
  // Reports waiting to be sent; more are dropped. A report is about 100 bytes.
  std::size_t queueCapacity = 10000;
};

Settings defaultSettings();

class Analytics {
 public:
  virtual ~Analytics() = default;
  // Queues an event report and returns at once; an error only when it had to be dropped. It is
  // sent once every report before it is done, and before any after it starts.
  virtual Status event(const std::string& ec, const std::string& ea, const std::string& el) = 0;
  // As event(), but sent beside the reports queued this way next to it, in any order among
  // them: for reports that come many at a time, one per medium.
  virtual Status eventAlongside(const std::string& ec, const std::string& ea,
                                const std::string& el) {
    return event(ec, ea, el);
  }
  // The program's last event report: nothing queued after it is sent.
  virtual Status lastEvent(const std::string& ec, const std::string& ea, const std::string& el) {
    return event(ec, ea, el);
  }
  // Sends the page view and returns once it has gone, or the limit has passed.
  virtual Status pageView() = 0;
  // Queues the page view ahead of every report made after it and returns at once: for a program
  // that has nothing to show while it waits.
  virtual Status queuePageView() { return pageView(); }
  // Gives the reports still queued until `deadline` (one deadline for all of them), then drops
  // what is left. Whether all of them went. Any thread; once.
  virtual bool finish(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return true;
  }
};

// Reports to a Measurement Protocol collector from background senders, in the order they were
// made but for those sent alongside each other.
class AnalyticsImpl final : public Analytics {
 public:
  AnalyticsImpl(std::string agent, std::string clientID, Settings settings,
                ReportQueue::Send send = {});

  Status event(const std::string& ec, const std::string& ea, const std::string& el) override;
  Status eventAlongside(const std::string& ec, const std::string& ea,
                        const std::string& el) override;
  Status lastEvent(const std::string& ec, const std::string& ea, const std::string& el) override;
  Status pageView() override;
  Status queuePageView() override;
  bool finish(std::chrono::steady_clock::time_point deadline) override;
  // Reports dropped so far because the queue was full or closed.
  std::size_t dropped() const { return queue_.dropped(); }

  const std::string trackingID;
  const std::string userAgent;
  const std::string userID;

 private:
  std::string eventForm(const std::string& ec, const std::string& ea, const std::string& el) const;
  std::string pageViewForm() const;
  Status queue(std::string form, bool last, Order order);
  Status post(const std::string& form, StopToken stop) const;
  Settings settings_;
  ReportQueue queue_;  // last: its sender stops before the settings it reads go
};

// Passes reports on to `to` while the user wants them sent, and drops them, as a build without an
// endpoint does, while not: the user's choice, which may change while the program runs and then
// holds for the reports made from there on. finish() always reaches `to`, for the reports queued
// before a change. Any thread.
class ReportSwitch final : public Analytics {
 public:
  ReportSwitch(Analytics& to, bool on) : to_(to), on_(on) {}

  void set(bool on) { on_.store(on); }
  bool on() const { return on_.load(); }

  Status event(const std::string& ec, const std::string& ea, const std::string& el) override;
  Status eventAlongside(const std::string& ec, const std::string& ea,
                        const std::string& el) override;
  Status lastEvent(const std::string& ec, const std::string& ea, const std::string& el) override;
  Status pageView() override;
  Status queuePageView() override;
  bool finish(std::chrono::steady_clock::time_point deadline) override;

 private:
  Analytics& to_;
  std::atomic<bool> on_;
};

std::unique_ptr<AnalyticsImpl> makeReporter(std::string userAgent, std::string userID,
                                            Settings settings = defaultSettings());

// How long the reports still queued get when a program ends: all of them together.
inline constexpr std::chrono::seconds kFinishDeadline{5};

}  // namespace tovrin::analytics
