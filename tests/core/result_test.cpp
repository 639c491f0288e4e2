#include "core/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovrin {
namespace {

TEST(SystemError, NamesWhatFailedAndMapsErrnoToAKind) {
  struct Case {
    int err;
    ErrorKind kind;
    const char* message;
  } cases[] = {
      {ENOENT, ErrorKind::disk, "open x: No such file or directory"},
      {ENOSPC, ErrorKind::diskFull, "open x: No space left on device"},
      {EDQUOT, ErrorKind::diskFull, "open x: Disk quota exceeded"},
      {EACCES, ErrorKind::disk, "open x: Permission denied"},
      {ENAMETOOLONG, ErrorKind::input, "open x: File name too long"},
      {ECONNREFUSED, ErrorKind::network, "open x: Connection refused"},
      {EPIPE, ErrorKind::network, "open x: Broken pipe"},
      {ETIMEDOUT, ErrorKind::timeout, "open x: Connection timed out"},
  };
  for (const auto& c : cases) {
    Error e = systemError("open x", c.err);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
}

}  // namespace
}  // namespace tovrin
