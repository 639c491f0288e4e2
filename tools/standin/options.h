#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "standin/service.h"

namespace tovrin::standin {

struct Options {
  Config config;
  bool help = false;
};

// The command line after the program name. Both "--name value" and "--name=value" work.
Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usage(std::string_view program);

}  // namespace tovrin::standin
