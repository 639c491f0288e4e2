#pragma once

#include <string>

#include "http.h"

namespace tovrin {

// Everything the service client needs to know about where the service is. The defaults are
// the values compiled into the program; tests hand in their own loopback address instead.
struct ServiceSettings {
  std::string base;  // scheme and host, no trailing "/"
  http::Settings http;
};

ServiceSettings defaultServiceSettings();

}  // namespace tovrin
