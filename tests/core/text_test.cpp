#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace tovrin {
namespace {

TEST(TextHelpers, FoldOnlyAsciiLetters) {
  EXPECT_EQ(text::lowerAscii("Cookie-SET ÄÖ 한 Z@["), "cookie-set ÄÖ 한 z@[");
  EXPECT_TRUE(text::equalIgnoringAsciiCase("LastDate", "lastdate"));
  EXPECT_FALSE(text::equalIgnoringAsciiCase("lastdate", "lastdat"));
  // Bytes beyond ASCII are compared as they are, whatever the locale says about them.
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_FALSE(text::equalIgnoringAsciiCase("\xc9", "\xe9"));
  std::setlocale(LC_ALL, "C");
}

TEST(TextHelpers, TrimAndNames) {
  EXPECT_EQ(text::trimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(text::trimSpace(" \r\n"), "");
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {"a/b//c", "a_b__c"},
      {"..", ".."},
      {"esc\x1b]0;pwned\x07", "esc_]0;pwned_"},
      {"tab\tnl\ncr\rdel\x7f", "tab_nl_cr_del_"},
      // C1 as a character, and as a lone byte; a character that merely follows it stays.
      {"csi\xc2\x9b"
       "2J nel\xc2\x85",
       "csi_2J nel_"},
      {"lone\x9b"
       "2J",
       "lone_2J"},
      // Names without control characters stay byte for byte, broken UTF-8 included.
      {"홍길동 nbsp\xc2\xa0 \xf0\x9f\x98\x80", "홍길동 nbsp\xc2\xa0 \xf0\x9f\x98\x80"},
      {"latin1 \xe9t\xe9 cut\xed\xa5", "latin1 \xe9t\xe9 cut\xed\xa5"},
      {"p-1.jpg", "p-1.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::oneFileName(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace tovrin
