/*
 * Pins how oneLogLine keeps a log entry on one line: a final line feed stays, and line breaks
 * before it become visible escapes.
 */
#include "messages/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::messages {
namespace {

TEST(LogText, LineBreaksInsideALineAreShownAsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain line", "[p1] - 다운로드 시작 \n", "[p1] - 다운로드 시작 \n"},
      {"no final line feed", "abc", "abc"},
      {"empty", "", ""},
      {"only the line's end", "\n", "\n"},
      {"forged line", "[a\n[b] - 다운로드 완료 ] - 시작 \n",
       "[a\\x0a[b] - 다운로드 완료 ] - 시작 \n"},
      {"line feed at the end without a final one", "a\n\n", "a\\x0a\n"},
      {"carriage return before the end", "a\r\n", "a\\x0d\n"},
      {"vertical tab and form feed", "a\vb\fc\n", "a\\x0bb\\x0cc\n"},
      {"next line",
       "a\xC2\x85"
       "b\n",
       "a\\u0085b\n"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\n",
       "a\\u2028b\\u2029c\n"},
      // Neighbours of the separators that break no line stay as they are.
      {"other punctuation", "\xE2\x80\xA7\xE2\x80\xAA\xC2\x84\xC2\xA0\n",
       "\xE2\x80\xA7\xE2\x80\xAA\xC2\x84\xC2\xA0\n"},
      {"tab and backslash", "a\tb\\x0a\n", "a\tb\\x0a\n"},
      {"cut separator at the end", "a\xE2\x80", "a\xE2\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(oneLogLine(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace tovrin::messages
