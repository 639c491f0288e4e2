#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/http.h"
#include "core/result.h"

namespace tovrin::analytics {

// Where usage reports go. The defaults are compiled in; tests point them at a loopback
// collector. An empty endpoint means the build sends no reports at all.
struct Settings {
  std::string endpoint;    // https address whose path is "/collect"
  std::string docHost;     // "dh" of page views
  std::string trackingID;  // "tid", UA-number-number
  http::Settings http;
  // Most reports are sent on the GUI thread; a hung endpoint may hold it no longer than this.
  std::chrono::milliseconds limit{5000};
};

Settings defaultSettings();

class Analytics {
 public:
  virtual ~Analytics() = default;
  virtual Status Event(const std::string& ec, const std::string& ea, const std::string& el) = 0;
  virtual Status PageView() = 0;
};

class AnalyticsImpl final : public Analytics {
 public:
  AnalyticsImpl(std::string userAgent, std::string userID, Settings settings);

  Status Event(const std::string& ec, const std::string& ea, const std::string& el) override;
  Status PageView() override;

  const std::string GoogleTrackingID;
  const std::string UserAgent;
  const std::string UserID;

 private:
  Status send(const std::string& form) const;
  Settings settings_;
};

std::unique_ptr<AnalyticsImpl> New(std::string userAgent, std::string userID,
                                   Settings settings = defaultSettings());

}  // namespace tovrin::analytics
