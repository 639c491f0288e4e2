/*
 * Table-driven checks of how addresses are normalized, escaped, resolved and decoded, each row
 * pairing an input with its exact expected text or a failure. Normalizing has two routes, a
 * shortcut for addresses already in normal form and the full parser, and one test runs both on the
 * same rows to hold them to one result. Calls that can fail return a result whose success is
 * asserted before its value is read. No row needs a network, since the functions work on text
 * alone.
 */
#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

// The first "#" ends the address, so in "a#frag/posts?x=1" the later "?x=1" belongs to the
// fragment and goes with it. The first "?" starts the query, and a second one is ordinary query
// text. Escapes already present are not escaped again: "a%2Fb" keeps its "%2F" and does not become
// "a%252Fb" or gain a slash.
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
    // The row number is the distance of c from the start of the array, so c has to stay a
    // reference; a copy would have an unrelated address.
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto r = normalizeUrl(c.raw);
    ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.normal) << c.raw;
  }
}

// The shortcut for an address already in normal form takes only what curl's parser gives back
// unchanged, and leaves every other address to it: the two always agree.
TEST(NormalizeUrl, TheShortcutTakesOnlyAddressesTheParserLeavesAsTheyAre) {
  struct Case {
    const char* url;
    bool plain;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18480/media/photo/h/1.jpg", true},
      {"https://svc.example/home/h/posts?listsize=30&homeId=h&lastid=9&lastdate=1", true},
      {"https://cdn.example/a-b_c~d/e!$&'()*+,;=:@.png", true},
      {"https://svc.example/", true},
      {"https://svc.example", false},         // no path: the parser adds "/"
      {"https://SVC.example/a", false},       // a host in upper case
      {"HTTP://svc.example/a", false},        // a scheme in upper case
      {"https://svc.example/a/../b", false},  // a dot segment
      {"https://svc.example/a/./b", false},
      {"https://svc.example/a//b", false},
      {"https://svc.example/a%41", false},   // an escape
      {"https://svc.example/a b", false},    // a space
      {"https://svc.example/a#top", false},  // a fragment
      {"https://svc.example/a?", false},     // an empty query, which the parser drops
      {"https://svc.example/a??", true},
      {"https://svc.example:443/a", true},
      {"https://svc.example:0443/a", false},  // a port with a leading zero
      {"https://svc.example:99999/a", false},
      {"http://127.1/a", false},       // IPv4 written short
      {"http://0x7f.0.0.1/a", false},  // IPv4 in hex
      {"http://127.000.0.1/a", false},
      {"http://256.0.0.1/a", false},
      {"http://1.2.3.example/a", true},  // a name that starts with numbers
      {"http://[::1]:8080/a", false},
      {"ftp://svc.example/a", false},
      {"https://user@svc.example/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isPlainNormalUrl(c.url), c.plain);
    auto shortcut = normalizeUrl(c.url);
    auto parsed = normalizeUrlThroughParser(c.url);
    // Rows that are not plain may still parse or may fail, and the table does not say which: only
    // agreement between the two routes is required.
    ASSERT_EQ(shortcut.ok(), parsed.ok());
    if (shortcut.ok()) {
      EXPECT_EQ(shortcut.value(), parsed.value());
    }
    // With the comparison above, this also shows that the parser itself returns a plain address
    // byte for byte.
    if (c.plain) {
      EXPECT_EQ(shortcut.value(), c.url);
    }
  }
}

// The same text is escaped differently by where it goes. A whole segment of "." or ".." would be
// read as a step in the path, so only there are the dots escaped, while "..." is an ordinary name.
// A space becomes "+" in a form and "%20" elsewhere, so a real plus is written "%2B" in all three.
// The last row gives its length, or the string would end at its leading NUL.
TEST(EscapeIds, OnlyUnreservedBytesStandAsTheyAre) {
  struct Case {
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

// A cut or non-hex escape fails in the path and in the fragment, even though a fragment is dropped
// from the result. The query is more lenient: "?q=%zz" passes in the first test.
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
  // The port, the last segment and the query each matter to some row: "next" replaces "posts" and
  // drops the query, "?page=2" replaces the query alone, and "//cdn.test/a.jpg" keeps only the
  // scheme, losing port 8080.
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
  // A scheme with no host is an error and does not fall back to the base's host.
  EXPECT_FALSE(resolveReference(base, "http://").ok());
}

// One bad escape voids the whole text, so "a%zz" yields nothing, not "a". Empty text decodes to an
// empty string, which is distinct from no value, and "+" is left as a plus.
TEST(PercentDecode, DecodesEveryEscapeOrNothing) {
  struct Case {
    std::string text;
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
