#include "result.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tovrin {
namespace {

ErrorKind kindOfErrno(int err) {
  switch (err) {
    case ETIMEDOUT:
      return ErrorKind::timeout;
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EADDRINUSE:
    case EADDRNOTAVAIL:
      return ErrorKind::network;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::unwritable;
    case ENAMETOOLONG:
    case EINVAL:
      return ErrorKind::input;
    default:
      return ErrorKind::disk;
  }
}

// strerror_r comes in two forms: the GNU one returns the text, in the buffer or its own; the
// XSI one fills the buffer and returns 0, or an error number for an unknown `err` (after
// writing "Unknown error: N" on some systems). Overloads on the result take either.
[[maybe_unused]] const char* textOfStrerror(const char* text, const char*) {
  return text;
}
[[maybe_unused]] const char* textOfStrerror(int rc, const char* buffer) {
  return rc == 0 || buffer[0] != '\0' ? buffer : nullptr;
}

// The C library's words for `err`, as strerror gives them; strerror itself may share one buffer
// between threads, and the workers report their failures at once.
std::string errorText(int err) {
  char buffer[256] = {};
  const char* text = textOfStrerror(strerror_r(err, buffer, sizeof buffer), buffer);
  return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

}  // namespace

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::stopped:
      return "stopped";
    case ErrorKind::network:
      return "network";
    case ErrorKind::timeout:
      return "timeout";
    case ErrorKind::tooLarge:
      return "tooLarge";
    case ErrorKind::badAnswer:
      return "badAnswer";
    case ErrorKind::disk:
      return "disk";
    case ErrorKind::diskFull:
      return "diskFull";
    case ErrorKind::unwritable:
      return "unwritable";
    case ErrorKind::input:
      return "input";
    case ErrorKind::busy:
      return "busy";
    case ErrorKind::damaged:
      return "damaged";
  }
  return "unknown";
}

Error systemError(std::string_view what, int err) {
  return Error{kindOfErrno(err), std::string(what) + ": " + errorText(err)};
}

}  // namespace tovrin
