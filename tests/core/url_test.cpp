#include "core/url.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(NormalizeUrl, EscapesThePathKeepsTheQueryDropsTheFragment) {
  struct Case {
    const char* raw;
    const char* normal;
  } cases[] = {
      {"https://s.example/home/abc/posts?listsize=30&homeId=abc",
       "https://s.example/home/abc/posts?listsize=30&homeId=abc"},
      {"https://s.example/home/a b/posts?homeId=a b", "https://s.example/home/a%20b/posts?homeId=a%20b"},
      {"https://s.example/home/한/x", "https://s.example/home/%ED%95%9C/x"},
      {"https://s.example/home/a%2Fb/x", "https://s.example/home/a%2Fb/x"},
      {"https://s.example/home/a\"<>/x", "https://s.example/home/a%22%3C%3E/x"},
      {"https://s.example/home/a#frag/posts?x=1", "https://s.example/home/a"},
      {"https://s.example/home/a?b/posts?homeId=a?b", "https://s.example/home/a?b/posts?homeId=a?b"},
      {"https://s.example/p?q=%zz", "https://s.example/p?q=%zz"},
  };
  for (const auto& c : cases) {
    auto r = normalizeUrl(c.raw);
    ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.normal) << c.raw;
  }
}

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

}  // namespace
}  // namespace tovrin
