#include "app/app_settings.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/write_confirmation.h"

namespace tovrin::app {

bool reportsRefused() {
  // The console convention: any value but "0" asks for no tracking.
  const char* refused = std::getenv("DO_NOT_TRACK");
  return refused && *refused && std::string_view(refused) != "0";
}

AppSettings appSettings() {
  AppSettings s{defaultServiceSettings(), analytics::defaultSettings()};
#ifdef TOVRIN_TEST_HOOKS
  if (const char* base = std::getenv("TOVRIN_TEST_SERVICE_BASE")) s.service.base = base;
  if (const char* endpoint = std::getenv("TOVRIN_TEST_ANALYTICS_ENDPOINT")) {
    s.analytics.endpoint = endpoint;
  }
  if (const char* stall = std::getenv("TOVRIN_TEST_STALL_SECONDS")) {
    s.service.http.stallTimeout = std::chrono::seconds(std::atoi(stall));
  }
  // The bench's row beside the durable run: what the disk's confirmation costs.
  if (const char* unconfirmed = std::getenv("TOVRIN_TEST_UNCONFIRMED_WRITES")) {
    platform::setWritesConfirmedForTesting(std::string_view(unconfirmed) != "1");
  }
  if (const char* wait = std::getenv("TOVRIN_TEST_RETRY_BASE_MS")) {
    s.service.retry.baseDelay = std::chrono::milliseconds(std::atoi(wait));
  }
  // A loopback service over https has a certificate of its own authority, not the system's.
  if (const char* ca = std::getenv("TOVRIN_TEST_CA_FILE")) s.service.http.caFile = ca;
#endif
  // An empty endpoint sends nothing, the start-up page view included.
  if (reportsRefused()) s.analytics.endpoint.clear();
  return s;
}

}  // namespace tovrin::app
