#pragma once

// A loopback stand-in for the usage-report collector.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/test_server.h"

namespace tovrin::test {

// One request as the collector received it.
struct Report {
  std::string method;
  std::string path;
  std::string userAgent;
  bool hasContentType = false;
  std::string body;
  std::map<std::string, std::string> form;  // the body, decoded

  // "pageview", or "ec/ea/el" of an event.
  std::string summary() const;
};

struct CollectorAnswer {
  int status = 200;
  std::string location;  // sent as Location when not empty
  bool hang = false;     // no answer until the collector goes away (or a minute has passed)
  // Each answer this much later: a slow collector.
  std::chrono::milliseconds delay{0};
};

// Records every request it gets, on any path and with either method, so that a report sent to
// the wrong place still shows up.
class ReportCollector {
 public:
  explicit ReportCollector(CollectorAnswer answer = {});
  ~ReportCollector();
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  std::string base() const { return server_.base(); }
  std::string endpoint() const { return server_.base() + "/collect"; }
  std::vector<Report> reports() const;
  // Report::summary of every report, in the order received.
  std::vector<std::string> summaries() const;
  // Whether some report's body contains `part`.
  bool sawBodyWith(const std::string& part) const;
  // Whether `count` reports have arrived before the deadline.
  bool waitForReports(std::size_t count, std::chrono::milliseconds deadline);

 private:
  CollectorAnswer answer_;
  Gate hold_;  // opened when the collector goes away
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  TestServer server_;  // last: stops first
};

}  // namespace tovrin::test
