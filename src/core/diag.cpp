#include "diag.h"

#include <cstdio>

namespace tovrin {

void diagWrite(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace tovrin
