#pragma once

#include <chrono>
#include <string>

#include "http.h"
#include "retry.h"

namespace tovrin {

// Everything the service client needs to know about where the service is. The defaults are
// the values compiled into the program; tests hand in their own loopback address instead.
struct ServiceSettings {
  std::string base;  // scheme and host, no trailing "/"
  http::Settings http;
  // How list pages, detail pages and media are tried again. The window never retries;
  // tovrin-cli does when asked.
  RetryPolicy retry;
  // A list page or a detail page that takes longer than this as a whole fails as timed out.
  // Real pages take well under a second; media have no such limit, only the stall rule.
  std::chrono::milliseconds pageTimeout{120000};
  // Requests per second for the whole run: list pages, detail pages and media together, spread
  // evenly. 0: no cap (until the service asks the run to slow down).
  double rate = 0;
};

ServiceSettings defaultServiceSettings();

}  // namespace tovrin
