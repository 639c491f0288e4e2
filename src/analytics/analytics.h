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
  virtual Status event(const std::string& ec, const std::string& ea, const std::string& el) = 0;
  virtual Status pageView() = 0;
};

class AnalyticsImpl final : public Analytics {
 public:
  AnalyticsImpl(std::string agent, std::string clientID, Settings settings);

  Status event(const std::string& ec, const std::string& ea, const std::string& el) override;
  Status pageView() override;

  const std::string trackingID;
  const std::string userAgent;
  const std::string userID;

 private:
  Status send(const std::string& form) const;
  Settings settings_;
};

std::unique_ptr<AnalyticsImpl> makeReporter(std::string userAgent, std::string userID,
                                   Settings settings = defaultSettings());

}  // namespace tovrin::analytics
