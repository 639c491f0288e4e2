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
  EXPECT_EQ(text::oneFileName("a/b//c"), "a_b__c");
  EXPECT_EQ(text::oneFileName(".."), "..");
}

}  // namespace
}  // namespace tovrin
