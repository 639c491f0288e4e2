#include "support/collector.h"

#include <algorithm>

#include "support/form.h"

namespace tovrin::test {

std::string Report::summary() const {
  auto get = [this](const char* key) {
    auto found = form.find(key);
    return found == form.end() ? std::string() : found->second;
  };
  return get("t") == "event" ? get("ec") + "/" + get("ea") + "/" + get("el") : get("t");
}

ReportCollector::ReportCollector(CollectorAnswer answer) : answer_(std::move(answer)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back({req.method, req.path, req.get_header_value("User-Agent"),
                          req.has_header("Content-Type"), req.body, decodeForm(req.body)});
    }
    changed_.notify_all();
    // Bounded, so that a client that never gives up cannot hold the test forever; a minute is
    // far beyond any limit a test sets.
    if (answer_.hang) hold_.pass(std::chrono::minutes(1));
    if (answer_.delay.count() > 0) (void)hold_.pass(answer_.delay);
    res.status = answer_.status;
    if (!answer_.location.empty()) res.set_header("Location", answer_.location);
    res.set_content("GIF89a", "image/gif");
    // A kept-alive connection would hold the server's worker, and so its teardown, for the
    // keep-alive wait.
    res.set_header("Connection", "close");
  };
  server_.routes().Post(".*", handler);
  server_.routes().Get(".*", handler);
  server_.start();
}

ReportCollector::~ReportCollector() {
  hold_.open();
  server_.stop();
}

std::vector<Report> ReportCollector::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::string> ReportCollector::summaries() const {
  std::vector<std::string> out;
  for (const Report& r : reports()) out.push_back(r.summary());
  return out;
}

bool ReportCollector::sawBodyWith(const std::string& part) const {
  std::lock_guard lock(mutex_);
  return std::any_of(reports_.begin(), reports_.end(),
                     [&](const Report& r) { return r.body.find(part) != std::string::npos; });
}

bool ReportCollector::waitForReports(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return reports_.size() >= count; });
}

}  // namespace tovrin::test
