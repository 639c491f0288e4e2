#pragma once

#include <string_view>

namespace tovrin {

// Writes diagnostic text on standard output in a single call, so that lines of different
// threads never interleave.
void diagWrite(std::string_view text);

}  // namespace tovrin
