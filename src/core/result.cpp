/*
 * Sorts errno values into error kinds and spells the kinds out. A failed system call enters
 * through systemError, which takes its kind from kindOfErrno and keeps the raw code beside the
 * text.
 */
#include "result.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "errno_text.h"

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
    // Any code not listed lands here, ENOENT and EIO among them, so a further socket code needs
    // its own case above to count as network.
    default:
      return ErrorKind::disk;
  }
}

}  // namespace

const char* kindName(ErrorKind kind) {
  // With no default, compilers can warn when a new kind lacks its name; the return at the end
  // serves values outside the enumeration.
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
    case ErrorKind::inUse:
      return "inUse";
    case ErrorKind::tooNew:
      return "tooNew";
  }
  return "unknown";
}

Error systemError(std::string_view what, int err) {
  // ENOSPC with "write" gives diskFull and a message starting "write: ".
  return Error{kindOfErrno(err), std::string(what) + ": " + errnoText(err), err};
}

}  // namespace tovrin
