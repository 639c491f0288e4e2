#pragma once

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
};

ServiceSettings defaultServiceSettings();

}  // namespace tovrin
