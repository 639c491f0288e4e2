/*
 * Checks the URL helpers against tables of inputs and exact outputs, with one loop per table.
 * Whole addresses go through normalizeUrl and resolveReference, whose results are tested with ok()
 * before value() is read. Single values go through the three escapers and percentDecode. The tests
 * share no state, so their order does not matter.
 */
#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

// An escape already in the path is not escaped again: a%2Fb keeps its %2F rather than becoming
// a%252Fb. The first ? ends the path, so later ones stay as query text. A space in the query still
// becomes %20, but a broken escape such as %zz is let through there.
TEST(NormalizeUrl, EscapesThePathKeepsTheQueryDropsTheFragment) {
  struct Case {
    const char* raw;
    const char* normal;
  } cases[] = {
      {"https://s.example/home/abc/posts?listsize=30&homeId=abc",
       "https://s.example/home/abc/posts?listsize=30&homeId=abc"},
      {"https://s.example/home/a b/posts?homeId=a b",
       "https://s.example/home/a%20b/posts?homeId=a%20b"},
      {"https://s.example/home/한/x", "https://s.example/home/%ED%95%9C/x"},
      {"https://s.example/home/a%2Fb/x", "https://s.example/home/a%2Fb/x"},
      {"https://s.example/home/a\"<>/x", "https://s.example/home/a%22%3C%3E/x"},
      {"https://s.example/home/a#frag/posts?x=1", "https://s.example/home/a"},
      {"https://s.example/home/a?b/posts?homeId=a?b",
       "https://s.example/home/a?b/posts?homeId=a?b"},
      {"https://s.example/p?q=%zz", "https://s.example/p?q=%zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto r = normalizeUrl(c.raw);
    // ASSERT leaves the test at the first refused row, so value() is read only from a result that
    // has one.
    ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.normal) << c.raw;
  }
}

// Dots are escaped only when they make up a whole path segment of "." or "..", which a path would
// read as a step; "..." is an ordinary name. A form value writes a space as +, so a real + has to
// become %2B: "50% +" gives 50%25+%2B.
TEST(EscapeIds, OnlyUnreservedBytesStandAsTheyAre) {
  struct Case {
    // A std::string, not a const char*, so that the row starting with a NUL keeps all four of its
    // bytes.
    std::string text;
    std::string segment;
    std::string query;
    std::string form;
  } cases[] = {
      {"Az09-_.~", "Az09-_.~", "Az09-_.~", "Az09-_.~"},
      {"", "", "", ""},
      {"a/b?c#d&e=f", "a%2Fb%3Fc%23d%26e%3Df", "a%2Fb%3Fc%23d%26e%3Df", "a%2Fb%3Fc%23d%26e%3Df"},
      {"50% +", "50%25%20%2B", "50%25%20%2B", "50%25+%2B"},
      {".", "%2E", ".", "."},
      {"..", "%2E%2E", "..", ".."},
      {"...", "...", "...", "..."},
      {"한", "%ED%95%9C", "%ED%95%9C", "%ED%95%9C"},
      {std::string("\0\x01\x7f\xff", 4), "%00%01%7F%FF", "%00%01%7F%FF", "%00%01%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapePathSegment(c.text), c.segment) << c.text;
    EXPECT_EQ(escapeQueryValue(c.text), c.query) << c.text;
    EXPECT_EQ(escapeFormValue(c.text), c.form) << c.text;
  }
}

// A broken escape is refused in the path and even in the fragment, although a well-formed fragment
// is simply dropped.
TEST(NormalizeUrl, RefusesWhatCannotBeParsed) {
  const char* cases[] = {
      "https://s.example/home/50%/x",
      "https://s.example/home/%4/x",
      "https://s.example/home/a\x01/x",
      "https://s.example/home/a\x7f",
      "https://s.example/p?x=\n",
      "https://s.example/p#%zz",
      "",
      "no scheme at all",
  };
  for (const char* raw : cases) {
    EXPECT_FALSE(normalizeUrl(raw).ok()) << raw;
  }
}

// Where a redirect goes: read at the address that answered, as curl reads a Location.
TEST(ResolveReference, ReadsALocationAtTheAddressThatSentIt) {
  // The port, the last segment and the query each matter here: "next" replaces posts and loses the
  // query, "?page=2" keeps posts, and "//cdn.test/a.jpg" takes over only the scheme.
  const std::string base = "http://svc.test:8080/home/h/posts?listsize=30";
  struct Case {
    std::string location;
    std::string resolved;
  } cases[] = {
      {"/ok", "http://svc.test:8080/ok"},
      {"next", "http://svc.test:8080/home/h/next"},
      {"../up", "http://svc.test:8080/home/up"},
      {"?page=2", "http://svc.test:8080/home/h/posts?page=2"},
      {"//cdn.test/a.jpg", "http://cdn.test/a.jpg"},
      {"https://other.test/x", "https://other.test/x"},
      {"ftp://files.test/x", "ftp://files.test/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto r = resolveReference(base, c.location);
    ASSERT_TRUE(r.ok()) << c.location << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.resolved) << c.location;
  }
  // A scheme with no host after it is an error, not a reference to the base.
  EXPECT_FALSE(resolveReference(base, "http://").ok());
}

TEST(PercentDecode, DecodesEveryEscapeOrNothing) {
  struct Case {
    std::string text;
    // nullopt marks a broken escape, which keeps it apart from the empty text that "" decodes to.
    // A + stays a +, unlike in form decoding.
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"plain+text", "plain+text"},
      {"a%41%2f%2F", "aA//"},
      {"%ED%99%8D", "홍"},
      {"%00", std::string(1, '\0')},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"a%zz", std::nullopt},
      {"100%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace tovrin
