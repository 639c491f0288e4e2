#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "standin/service.h"

namespace tovrin::standin {

// The port a stand-in listens on unless told otherwise, the same every time: a program built
// for its address keeps working with the next stand-in. Below Linux's ephemeral ports, which
// the system hands out to outgoing connections.
inline constexpr int kDefaultPort = 27380;

struct Options {
  Config config;
  bool help = false;
};

// The command line after the program name. Both "--name value" and "--name=value" work.
Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usage(std::string_view program);

}  // namespace tovrin::standin
