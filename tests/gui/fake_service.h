#pragma once

// Loopback stand-ins for the window's tests: the home-page service with a few photo posts per
// home, and the usage-report collector.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace tovrin::test {

// Homes with one page of photo posts each. The media of a post whose ID begins with "stall"
// never arrives: its request is held until the service goes away. That of a post whose ID
// begins with "part" stops after its first bytes, until the service goes away.
class FakeService {
 public:
  explicit FakeService(std::map<std::string, std::vector<std::string>> photoPosts);
  ~FakeService();

  std::string base() const { return server_.base(); }
  // The Cookie header of every list request for `home`, in order.
  std::vector<std::string> cookiesFor(const std::string& home) const;
  // How many media requests have arrived (held ones included).
  std::size_t mediaRequests() const;

 private:
  std::map<std::string, std::vector<std::string>> posts_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool closing_ = false;
  std::map<std::string, std::vector<std::string>> cookies_;
  std::size_t media_ = 0;
  TestServer server_;  // last: stops first
};

// One usage report as the collector decoded it from its form.
using Report = std::map<std::string, std::string>;

class Collector {
 public:
  Collector();
  ~Collector();
  std::string endpoint() const { return server_.base() + "/collect"; }
  std::vector<Report> reports() const;
  // "pageview", or "ec/ea/el" of an event, in the order received.
  std::vector<std::string> summaries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  TestServer server_;
};

}  // namespace tovrin::test
