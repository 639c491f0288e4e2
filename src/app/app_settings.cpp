/*
 * Starts from the service's and the reports' defaults and, in builds with the test hooks,
 * overwrites single fields from the environment; a variable that is not set leaves its default in
 * place.
 */
#include "app/app_settings.h"

#include <cstdlib>
#include <string>

namespace tovrin::app {

AppSettings appSettings() {
  AppSettings s{defaultServiceSettings(), analytics::defaultSettings()};
#ifdef TOVRIN_TEST_HOOKS
  if (const char* base = std::getenv("TOVRIN_TEST_SERVICE_BASE")) s.service.base = base;
  if (const char* endpoint = std::getenv("TOVRIN_TEST_ANALYTICS_ENDPOINT")) {
    s.analytics.endpoint = endpoint;
  }
  if (const char* stall = std::getenv("TOVRIN_TEST_STALL_SECONDS")) {
    // Text that does not start with a number reads as 0 here, not as the default.
    s.service.http.stallTimeout = std::chrono::seconds(std::atoi(stall));
  }
  if (const char* wait = std::getenv("TOVRIN_TEST_RETRY_BASE_MS")) {
    s.service.retry.baseDelay = std::chrono::milliseconds(std::atoi(wait));
  }
#endif
  return s;
}

}  // namespace tovrin::app
