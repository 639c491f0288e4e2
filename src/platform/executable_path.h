#pragma once

#include <string>

namespace tovrin::platform {

// The path of this program's own executable, links resolved; empty when the system does not
// tell. The programs find what is installed beside them from it.
std::string executablePath();

}  // namespace tovrin::platform
