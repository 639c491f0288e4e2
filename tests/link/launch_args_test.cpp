/*
 * Checks how the program takes one link from its command line. A single table of cases drives two
 * tests: one passes the arguments to readLaunchArgs as strings, the other lays the same strings
 * out as a writable argv and expects takeLaunchArgs to give the same answer and to zero what it
 * read. A plain test at the end pins the rules of isLinkURL for link text.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/instance.h"

namespace tovrin::link {
namespace {

struct ArgsCase {
  const char* name;
  // Without the program name, which the wiping test puts in front itself.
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
  // An empty argument would fail here, because find("") matches at position 0 of any warning, even
  // an empty one.
  for (const std::string& arg : c.args) {
    EXPECT_EQ(got.warning.find(arg), std::string::npos) << "the warning repeats an argument";
  }
}

// The process's own arguments go once read: the link in them holds the login cookie, which any
// local user could read there.
TEST_P(linksLaunchArgs, TakingThemWipesTheArguments) {
  const ArgsCase& c = GetParam();
  std::vector<std::string> memory{"/usr/bin/tovrin"};
  memory.insert(memory.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings' own buffers, so memory must not grow or be reordered from
  // here on.
  for (std::string& arg : memory) argv.push_back(arg.data());
  argv.push_back(nullptr);

  LaunchArgs got = takeLaunchArgs(static_cast<int>(memory.size()), argv.data());
  LaunchArgs read = readLaunchArgs(c.args);
  EXPECT_EQ(got.url, read.url);
  EXPECT_EQ(got.warning, read.warning);
  EXPECT_EQ(memory[0], "/usr/bin/tovrin");
  for (std::size_t i = 1; i < memory.size(); ++i) {
    // Writing through argv leaves each string's size alone, so this compares every byte with zero.
    // The index is one less in c.args because memory starts with the program name.
    EXPECT_EQ(memory[i], std::string(c.args[i - 1].size(), '\0')) << "argument " << i;
  }
}

// "tovrin:" is 7 bytes, so this link is exactly kMaxLinkBytes long and the TooLong case exceeds
// the limit by one.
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
  // The length of 10 keeps the zero byte and the "b" after it; without it the string would end at
  // "tovrin:a", which has no zero byte to refuse.
  EXPECT_FALSE(isLinkURL(std::string("tovrin:a\0b", 10)));
}

}  // namespace
}  // namespace tovrin::link
