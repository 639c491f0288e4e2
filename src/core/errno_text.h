#pragma once

#include <cstring>
#include <string>

// Header-only, so that the thumbnail decoder's program, which links nothing of the core, shares
// it.
namespace tovrin {
namespace detail {

// strerror_r comes in two forms: the GNU one returns the text, in the buffer or its own; the
// XSI one fills the buffer and returns 0, or an error number for an unknown `err` (after
// writing "Unknown error: N" on some systems). Overloads on the result take either.
[[maybe_unused]] inline const char* errnoTextOf(const char* text, const char*) {
  return text;
}
[[maybe_unused]] inline const char* errnoTextOf(int rc, const char* buffer) {
  return rc == 0 || buffer[0] != '\0' ? buffer : nullptr;
}

}  // namespace detail

// The C library's words for `err`, as strerror gives them. strerror may share one buffer
// between threads; this one is the caller's, so the workers can describe their failures at once.
inline std::string errnoText(int err) {
  char buffer[256] = {};
  const char* text = detail::errnoTextOf(::strerror_r(err, buffer, sizeof buffer), buffer);
  return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

}  // namespace tovrin
