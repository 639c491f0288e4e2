/*
 * Checks that systemError turns an errno value into an Error with the expected kind and a message
 * joining the caller's text to the system's wording.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tovrin {
namespace {

TEST(SystemError, NamesWhatFailedAndMapsErrnoToAKind) {
  // Several codes share one kind, as EACCES, EROFS and EPERM all give unwritable, so only the
  // message still tells them apart.
  struct Case {
    int err;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::disk},        {ENOSPC, ErrorKind::diskFull},
      {EDQUOT, ErrorKind::diskFull},    {EACCES, ErrorKind::unwritable},
      {EROFS, ErrorKind::unwritable},   {EPERM, ErrorKind::unwritable},
      {ENAMETOOLONG, ErrorKind::input}, {ECONNREFUSED, ErrorKind::network},
      {EPIPE, ErrorKind::network},      {ETIMEDOUT, ErrorKind::timeout},
  };
  for (const auto& c : cases) {
    // The system's own words, which differ between C libraries.
    const std::string words = std::strerror(c.err);
    Error e = systemError("open x", c.err);
    EXPECT_EQ(e.kind, c.kind) << words;
    EXPECT_EQ(e.message, "open x: " + words);
  }
}

}  // namespace
}  // namespace tovrin
