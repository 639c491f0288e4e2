#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "analytics/analytics.h"

namespace tovrin::test {

// Usage events as "category,action,label", from any thread, in the order they were sent.
class RecordingAnalytics final : public analytics::Analytics {
 public:
  Status event(const std::string& ec, const std::string& ea, const std::string& el) override {
    std::lock_guard lock(mutex_);
    events_.push_back(ec + "," + ea + "," + el);
    return {};
  }
  Status pageView() override { return {}; }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace tovrin::test
