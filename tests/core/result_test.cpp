#include "core/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/stop_token.h"

namespace tovrin {
namespace {

TEST(SystemError, NamesWhatFailedAndMapsErrnoToAKind) {
  struct Case {
    int err;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::disk},
      {ENOSPC, ErrorKind::diskFull},
      {EDQUOT, ErrorKind::diskFull},
      {EACCES, ErrorKind::unwritable},
      {EROFS, ErrorKind::unwritable},
      {EPERM, ErrorKind::unwritable},
      {ENAMETOOLONG, ErrorKind::input},
      {ECONNREFUSED, ErrorKind::network},
      {EPIPE, ErrorKind::network},
      {ETIMEDOUT, ErrorKind::timeout},
      // No such errno: the C library makes up its words for it.
      {4321, ErrorKind::disk},
  };
  for (const auto& c : cases) {
    // The system's own words, which differ between C libraries.
    const std::string words = std::strerror(c.err);
    Error e = systemError("open x", c.err);
    EXPECT_EQ(e.kind, c.kind) << words;
    EXPECT_EQ(e.message, "open x: " + words);
  }
}

// The workers report failures at once: each message keeps its own errno's words, which the C
// library makes up in a buffer for an errno it does not know.
TEST(SystemError, ThreadsAtOnceEachGetTheirOwnWords) {
  constexpr int kThreads = 8;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    expected.push_back("x: " + std::string(std::strerror(5000 + t)));
  std::vector<int> wrong(kThreads, 0);
  {
    std::vector<JThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          if (systemError("x", 5000 + t).message != expected[t]) ++wrong[t];
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace tovrin
