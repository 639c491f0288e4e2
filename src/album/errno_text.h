#pragma once

#include <cstring>
#include <string>

namespace tovrin::album {
namespace detail {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills the buffer.
inline const char* errnoTextOf(const char* text, const char*) {
  return text;
}
inline const char* errnoTextOf(int rc, const char* buffer) {
  return rc == 0 ? buffer : "unknown error";
}

}  // namespace detail

// The system's text for `err`. strerror's buffer is shared by every thread; this one is the
// caller's, so the decoders' threads can describe their failures at once.
inline std::string errnoText(int err) {
  char buffer[256] = {};
  return detail::errnoTextOf(::strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace tovrin::album
