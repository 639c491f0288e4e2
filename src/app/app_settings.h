#pragma once

#include "analytics/analytics.h"
#include "core/settings.h"

// What both programs are compiled with: where the service is and where usage reports go.
namespace tovrin::app {

struct AppSettings {
  ServiceSettings service;
  analytics::Settings analytics;
};

// Whether the user asked for no usage reports: DO_NOT_TRACK set to anything but "" or "0".
bool reportsRefused();

// The compiled-in settings, with no report endpoint when reports are refused
// (reportsRefused()). The shipped programs read nothing else. Builds made for the tests
// (compiled with TOVRIN_TEST_HOOKS) also take TOVRIN_TEST_SERVICE_BASE,
// TOVRIN_TEST_ANALYTICS_ENDPOINT, TOVRIN_TEST_STALL_SECONDS and TOVRIN_TEST_RETRY_BASE_MS (the
// first wait before a retry) from the environment, so that end-to-end tests can point a real
// binary at their loopback servers on free ports and need not wait whole seconds.
AppSettings appSettings();

}  // namespace tovrin::app
