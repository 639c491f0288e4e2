#include "core/diag.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace tovrin {
namespace {

TEST(EscapeControls, OnlyControlCharactersAreWrittenAsEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"p123 [사진] a\\b <&>", "p123 [사진] a\\b <&>"},
      {"e\x1b]0;OWNED\x07\x1b[2J", "e\\x1b]0;OWNED\\x07\\x1b[2J"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as characters, and as lone bytes that an 8-bit terminal would obey.
      {"csi\xc2\x9b"
       "2J nel\xc2\x85",
       "csi\\u009b2J nel\\u0085"},
      {"lone\x9b"
       "2J",
       "lone\\x9b2J"},
      // Printable characters beyond them, and bytes that are merely not UTF-8, stay.
      {"nbsp\xc2\xa0 e\xcc\x81 \xf0\x9f\x98\x80", "nbsp\xc2\xa0 e\xcc\x81 \xf0\x9f\x98\x80"},
      {"latin1 \xe9t\xe9 cut\xed\xa5", "latin1 \xe9t\xe9 cut\xed\xa5"},
      {"cut\xed\x95", "cut\xed\\x95"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.text), c.shown) << c.text;
}

// A descriptor that is not open refuses the text at once: poll() says so rather than that it has
// room, and the writer must not wait for room that never comes.
TEST(WriteOutput, ADescriptorThatIsNotOpenRefusesAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A first write makes what every write shares, so that it cannot take the number below.
  EXPECT_TRUE(writeOutput(fds[1], "x"));
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);  // a number that is surely free now
  EXPECT_FALSE(writeOutput(fds[1], "lost\n"));
}

// Only the null device itself: a file, a pipe or another character device takes what is written.
TEST(IsNullDevice, OnlyTheNullDevice) {
  struct Case {
    const char* name;
    int fd;
    bool null;
  };
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int zero = ::open("/dev/zero", O_WRONLY | O_CLOEXEC);
  char path[] = "/tmp/tovrin-null-XXXXXX";
  const int file = ::mkstemp(path);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ASSERT_GE(null, 0);
  ASSERT_GE(zero, 0);
  ASSERT_GE(file, 0);
  ::unlink(path);
  for (const Case& c :
       {Case{"/dev/null", null, true}, Case{"/dev/zero", zero, false}, Case{"a file", file, false},
        Case{"a pipe", pipe[1], false}, Case{"not open", -1, false}}) {
    EXPECT_EQ(isNullDevice(c.fd), c.null) << c.name;
  }
  for (int fd : {null, zero, file, pipe[0], pipe[1]}) ::close(fd);
}

TEST(EscapeC1InJson, OnlyC1CharactersBecomeEscapes) {
  struct Case {
    std::string json;
    std::string shown;
  } cases[] = {
      {"{\"a\":\"csi\xc2\x9b"
       "2J\"}",
       "{\"a\":\"csi\\u009b2J\"}"},
      {"\xc2\x80\xc2\x9f\xc2\xa0\xc2\xbf", "\\u0080\\u009f\xc2\xa0\xc2\xbf"},
      {"\"홍길동\" \\u001b", "\"홍길동\" \\u001b"},
      {"ends with a lead \xc2", "ends with a lead \xc2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeC1InJson(c.json), c.shown) << c.json;
}

}  // namespace
}  // namespace tovrin
