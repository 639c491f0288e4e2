/*
 * Checks which command lines yield a link to open: exactly one argument that starts with the
 * program's scheme and fits the length limit. Each case goes through readLaunchArgs(), and
 * anything else must give no link and a warning; no arguments at all give neither.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/instance.h"

namespace tovrin::app {
namespace {

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  std::string url;  // taken; empty when none
  bool warns;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class linksLaunchArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(linksLaunchArgs, TakesOneLinkOfOurSchemeAndNothingElse) {
  const ArgsCase& c = GetParam();
  LaunchArgs got = readLaunchArgs(c.args);
  EXPECT_EQ(got.url, c.url);
  EXPECT_EQ(!got.warning.empty(), c.warns);
  // A link can carry a secret, so the warning may not quote what it was given.
  for (const std::string& arg : c.args) {
    EXPECT_EQ(got.warning.find(arg), std::string::npos) << "the warning repeats an argument";
  }
}

// The prefix is 7 bytes, so this is exactly kMaxLinkBytes long and still accepted; one more byte
// is refused.
const std::string kLongest = "tovrin:" + std::string(kMaxLinkBytes - 7, 'c');

INSTANTIATE_TEST_SUITE_P(
    linksLaunchArgs, linksLaunchArgs,
    testing::Values(ArgsCase{"None", {}, "", false},
                    ArgsCase{"Link", {"tovrin:SECRET:home"}, "tovrin:SECRET:home", false},
                    ArgsCase{
                        "SchemeInAnyCase", {"TOVRIN:SECRET:home"}, "TOVRIN:SECRET:home", false},
                    ArgsCase{"LongestLink", {kLongest}, kLongest, false},
                    ArgsCase{"TooLong", {kLongest + "c"}, "", true},
                    ArgsCase{"OtherScheme", {"https://SECRET"}, "", true},
                    ArgsCase{"SchemeWithoutColon", {"tovrinSECRET"}, "", true},
                    ArgsCase{"Option", {"--SECRET"}, "", true},
                    ArgsCase{"TwoLinks", {"tovrin:SECRET:a", "tovrin:SECRET:b"}, "", true},
                    ArgsCase{"OptionBeforeLink", {"-v", "tovrin:SECRET:a"}, "", true}),
    [](const testing::TestParamInfo<ArgsCase>& p) { return p.param.name; });

TEST(linksLaunchArgs, LinkTextRules) {
  EXPECT_TRUE(isLinkURL("tovrin:"));
  EXPECT_TRUE(isLinkURL("Tovrin:a:b"));
  EXPECT_FALSE(isLinkURL("tovrin"));
  EXPECT_FALSE(isLinkURL("xtovrin:a"));
  // The explicit length of 10 keeps the zero byte and the b after it; a plain literal would end at
  // `tovrin:a` and pass.
  EXPECT_FALSE(isLinkURL(std::string("tovrin:a\0b", 10)));
}

}  // namespace
}  // namespace tovrin::app
