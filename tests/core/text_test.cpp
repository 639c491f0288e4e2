#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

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

// The process's time zone, set for as long as the object lives.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The wall-clock time and the zone's offset from UTC in seconds, or "error".
std::string localTimeText(std::int64_t millis) {
  auto t = text::localTimeOf(millis);
  if (!t) return "error";
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d %+ld", t->tm_year + 1900,
                t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, t->tm_gmtoff);
  return out;
}

// The one reading of a post's time that its file name, its sidecar and the album all show:
// floored to the second, in the zone the process runs in (daylight saving time included), and
// an error for a year a four-digit year cannot write.
TEST(TextHelpers, LocalTimeOfAPostsTime) {
  // Central European time by its rule, so that no zone database is needed: summer time from
  // 2019-03-31 01:00 UTC to 2019-10-27 01:00 UTC.
  constexpr const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
  constexpr std::int64_t kSpring = 1553994000000;
  constexpr std::int64_t kAutumn = 1572138000000;
  constexpr std::int64_t kYear9999Ends = 253402300800000;  // 10000-01-01 00:00:00 UTC
  constexpr std::int64_t kYear0Begins = -62167219200000;   // 0000-01-01 00:00:00 UTC
  struct Case {
    const char* zone;
    std::int64_t millis;
    const char* local;
  } cases[] = {
      {"UTC", 0, "1970-01-01 00:00:00 +0"},
      {"UTC", 1561971903999, "2019-07-01 09:05:03 +0"},
      // Before 1970 a moment belongs to the second before it.
      {"UTC", -1, "1969-12-31 23:59:59 +0"},
      {"UTC", -1000, "1969-12-31 23:59:59 +0"},
      {"UTC", -1001, "1969-12-31 23:59:58 +0"},
      {"KST-9", 0, "1970-01-01 09:00:00 +32400"},
      {kCentral, kSpring - 1, "2019-03-31 01:59:59 +3600"},
      {kCentral, kSpring, "2019-03-31 03:00:00 +7200"},
      {kCentral, kAutumn - 1, "2019-10-27 02:59:59 +7200"},
      {kCentral, kAutumn, "2019-10-27 02:00:00 +3600"},
      {"UTC", kYear9999Ends - 1, "9999-12-31 23:59:59 +0"},
      {"UTC", kYear9999Ends, "error"},
      {"UTC", kYear0Begins, "0000-01-01 00:00:00 +0"},
      {"UTC", kYear0Begins - 1, "error"},
      // The same instant is in year 0 or before it by the zone it is read in.
      {"EST5", kYear0Begins + 3600 * 1000, "error"},
      {"UTC", std::numeric_limits<std::int64_t>::max(), "error"},
      {"UTC", std::numeric_limits<std::int64_t>::min(), "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    const LocalZone zone(c.zone);
    EXPECT_EQ(localTimeText(c.millis), c.local) << c.zone << " " << c.millis;
  }
}

}  // namespace
}  // namespace tovrin
