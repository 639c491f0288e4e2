// The album's pages as text: what a hostile title becomes, the dates as shown, and where each
// kind of post lands with what note.
#include "album/album_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tovrin::album {
namespace {

using catalog::AlbumFile;
using catalog::AlbumPost;
using catalog::ThumbnailState;

// 2019-07-01 00:05:00 UTC.
constexpr std::int64_t kJuly2019 = 1561939500000;

// The time zone belongs to the whole process, so a test that changes it would shift the dates in
// whichever test runs next. Resetting to UTC both before and after each test keeps the order of
// tests from mattering.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { zone("UTC"); }
  void TearDown() override { zone("UTC"); }
  static void zone(const char* name) {
    setenv("TZ", name, 1);
    // Changing TZ alone is not enough: tzset makes the C library read the variable again, and
    // localtime_r is not required to do that by itself.
    tzset();
  }
};

TEST(HtmlText, ShowsHostileTextAsTheCharactersItHolds) {
  struct Case {
    std::string_view in;
    std::string_view shown;
  };
  // The NUL case gives its length, 9, because a view made from the bare literal would end at the
  // NUL. Its expected text is split in two literals, since "\xBD" followed by "be" would be read
  // as one longer hex escape. A well-formed control such as C2 85 becomes one U+FFFD, while
  // malformed input gets one for each byte: the encoded surrogate ED A0 80 becomes three.
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onerror=\"alert(1)", "&quot; onerror=&quot;alert(1)"},
      {"' autofocus onfocus='x", "&#39; autofocus onfocus=&#39;x"},
      {"Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"},
      {"<!-- --><![CDATA[x]]>", "&lt;!-- --&gt;&lt;![CDATA[x]]&gt;"},
      {"한글 제목 🎉", "한글 제목 🎉"},
      {"tab\tand\nline", "tab\tand\nline"},
      {std::string_view("nul\0bell\x07", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
      {"esc\x1b[31m", "esc\xEF\xBF\xBD[31m"},
      {"c1 \xC2\x85 del \x7F", "c1 \xEF\xBF\xBD del \xEF\xBF\xBD"},
      {"bad \xFF\xFE utf8 \xC3", "bad \xEF\xBF\xBD\xEF\xBF\xBD utf8 \xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlText(c.in), c.shown) << c.in;
}

TEST(UrlSegment, EscapesAllButThePlainCharacters) {
  EXPECT_EQ(urlSegment("h-20190701-090503-p1.jpg"), "h-20190701-090503-p1.jpg");
  // The slash must be escaped too, or one file name would turn into two path segments; "?" and "#"
  // would otherwise end the path.
  EXPECT_EQ(urlSegment("a b/c?d#e%f\"g'h<i"), "a%20b%2Fc%3Fd%23e%25f%22g%27h%3Ci");
  // Escapes are of the UTF-8 bytes, not of code points: each of the two syllables takes three
  // bytes, hence six escapes.
  EXPECT_EQ(urlSegment("사진.jpg"), "%EC%82%AC%EC%A7%84.jpg");
  // With its colon escaped, the name can no longer be read as a URL with a scheme.
  EXPECT_EQ(urlSegment("javascript:alert(1)"), "javascript%3Aalert%281%29");
}

TEST_F(ZoneTest, DatesAndMonthsFollowTheLocalTimeZone) {
  EXPECT_EQ(koreanDateTime(kJuly2019), "2019년 7월 1일 00:05");
  // Ten minutes before 00:05 on 1 July is 23:55 on 30 June, so the month changes with the day.
  EXPECT_EQ(monthOf(kJuly2019 - 10 * 60 * 1000), (YearMonth{2019, 6}));
  zone("Asia/Seoul");
  EXPECT_EQ(koreanDateTime(kJuly2019), "2019년 7월 1일 09:05");
  zone("America/New_York");
  // New York is on summer time in July, four hours behind UTC: 00:05 becomes 20:05 of the day
  // before, which also moves the post to the June page.
  EXPECT_EQ(koreanDateTime(kJuly2019), "2019년 6월 30일 20:05");
  EXPECT_EQ(monthOf(kJuly2019), (YearMonth{2019, 6}));
  // Before 1970, a moment belongs to the second it falls in.
  zone("UTC");
  // One millisecond before the epoch is in second -1. Division that truncates toward zero would
  // give second 0 and show 1 January 1970.
  EXPECT_EQ(koreanDateTime(-1), "1969년 12월 31일 23:59");
  EXPECT_EQ(monthPageName({2019, 7}), "2019-07.html");
  // The year is padded to four digits, so that page names sort by date.
  EXPECT_EQ(monthPageName({987, 12}), "0987-12.html");
}

TEST(ThumbnailName, NamesThePostAndTheFileAndCannotLeaveTheFolder) {
  EXPECT_EQ(thumbnailName("p1", "h-20190701-090503-p1.png"), "p1-h-20190701-090503-p1.jpg");
  // Only the slash is replaced. The dots that stay are harmless, because without a separator
  // ".._x-f.jpg" is a single file name.
  EXPECT_EQ(thumbnailName("../x", "f.jpg"), ".._x-f.jpg");
  EXPECT_EQ(thumbnailName("p", "noextension"), "p-noextension.jpg");
}

TEST(IsPhoto, TakesTheSavedKindAndFallsBackToTheExtension) {
  // The kind recorded at saving wins over the extension, in both directions; the extension decides
  // only when the kind is nullopt, as in the last two cases.
  EXPECT_TRUE(isPhoto({"a.mp4", MediaKind::photo, "h"}));
  EXPECT_FALSE(isPhoto({"a.jpg", MediaKind::video, "h"}));
  EXPECT_TRUE(isPhoto({"a.JPEG", std::nullopt, "h"}));
  EXPECT_FALSE(isPhoto({"a.mp4", std::nullopt, "h"}));
}

TEST(IsInertMedium, TakesPhotoAndVideoTypesOfAFixedListInAnyCase) {
  // Only the last extension counts, so "h-p1.jpg.html" is refused. A name with no extension, or
  // with nothing after the dot, is refused as well.
  const std::pair<const char*, bool> cases[] = {
      {"h-p1.jpg", true},   {"h-p1.JPEG", true}, {"h-p1.Png", true},       {"h-p1.webp", true},
      {"h-v1.mp4", true},   {"h-v1.MOV", true},  {"h-v1.webm", true},      {"h-v1.flv", true},
      {"h-p1.html", false}, {"h-p1.HTM", false}, {"h-p1.svg", false},      {"h-p1.xhtml", false},
      {"h-p1.js", false},   {"h-p1.pdf", false}, {"h-p1.jpg.html", false}, {"h-p1", false},
      {"h-p1.", false},     {"", false},
  };
  for (const auto& [name, inert] : cases) EXPECT_EQ(isInertMedium(name), inert) << name;
}

class MonthPageTest : public ZoneTest {
 protected:
  // A listed title with media, saved without trouble but with no files yet; each test changes only
  // the fields its case is about.
  static AlbumPost post(std::string id, std::string title) {
    AlbumPost p;
    p.id = std::move(id);
    p.title = std::move(title);
    p.createdAt = kJuly2019;
    p.hasMedia = true;
    p.outcome = {catalog::PostResult::saved, catalog::PostReason::none, ""};
    return p;
  }
  std::string render(const std::vector<AlbumPost>& posts) {
    // The neighbouring months are deliberately not adjacent to July 2019: the pagers must use the
    // months given here, not count one back and one forward.
    MonthPage page{"home<1>", {2019, 7}, {}, YearMonth{2019, 5}, YearMonth{2020, 1}};
    // The page keeps pointers to the caller's posts, so the loop must bind by reference: a copy
    // would be gone before renderMonth reads it.
    for (const AlbumPost& p : posts) page.posts.push_back(&p);
    return renderMonth(page);
  }
  static std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(MonthPageTest, ShowsEachPostWithItsMediaOrWhyItHasNone) {
  AlbumPost photo = post("p1", "<script>alert(1)</script>");
  photo.files = {{"h-p1.png", MediaKind::photo, "x", ThumbnailState::made, 320, 240}};
  AlbumPost video = post("v1", "동영상");
  video.files = {{"h-v1.mp4", MediaKind::video, "y"}};
  AlbumPost broken = post("p2", "깨진 사진");
  broken.files = {{"h-p2.jpg", MediaKind::photo, "z", ThumbnailState::damaged}};
  AlbumPost flash = post("f1", "플래시");
  flash.outcome = {catalog::PostResult::skipped, catalog::PostReason::flash, ""};
  AlbumPost failed = post("e1", "실패");
  failed.outcome = {catalog::PostResult::notSaved, catalog::PostReason::refused, "HTTP 404"};
  AlbumPost gone = post("g1", "사라진 글");
  gone.listed = false;
  gone.hasMedia = false;
  AlbumPost untried = post("u1", "");
  // An empty outcome stands for a post not tried yet, and its empty title must get the substitute
  // heading.
  untried.outcome = {};

  const std::string page = render({photo, video, broken, flash, failed, gone, untried});
  // Searching the whole page covers every place the title is written, the heading and the alt text
  // included.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<h2>&lt;script&gt;alert(1)&lt;/script&gt;</h2>"), std::string::npos);
  EXPECT_NE(page.find("<title>2019년 7월 · home&lt;1&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);
  EXPECT_NE(page.find("<a class=\"photo\" href=\"../h-p1.png\"><img src=\"thumbs/p1-h-p1.jpg\" "
                      "width=\"320\" height=\"240\" alt=\"&lt;script&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("<video controls preload=\"none\" poster=\"video.svg\" "
                      "src=\"../h-v1.mp4\"></video>"),
            std::string::npos);
  EXPECT_NE(page.find("<img src=\"placeholder.svg\""), std::string::npos);
  EXPECT_NE(page.find("미리보기를 만들 수 없습니다: 그림이 손상되었습니다"), std::string::npos);
  EXPECT_NE(page.find("Flash 콘텐츠라 저장하지 않았습니다"), std::string::npos);
  EXPECT_NE(page.find("저장하지 못했습니다: 서비스가 파일을 주지 않음 (HTTP 404)"),
            std::string::npos);
  EXPECT_NE(page.find("서비스의 목록에 더는 없는 게시물입니다"), std::string::npos);
  EXPECT_NE(page.find("<h2>제목 없음</h2>"), std::string::npos);
  EXPECT_NE(page.find("아직 저장하지 않았습니다"), std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2019-07-01T00:05:00\">2019년 7월 1일 00:05</time>"),
            std::string::npos);
  EXPECT_EQ(count(page, "<article"), 7u);
  // In the order given, which is the service's.
  EXPECT_LT(page.find("id=\"post-p1\""), page.find("id=\"post-v1\""));
  EXPECT_LT(page.find("id=\"post-g1\""), page.find("id=\"post-u1\""));
  // Both pagers lead to the months around and back to the front page.
  EXPECT_EQ(count(page, "<a rel=\"prev\" href=\"2019-05.html\">← 2019년 5월</a>"), 2u);
  EXPECT_EQ(count(page, "<a rel=\"next\" href=\"2020-01.html\">2020년 1월 →</a>"), 2u);
  EXPECT_EQ(count(page, "href=\"../index.html\""), 3u);
}

// A saved file of another type, whatever kind it was saved as, is named as text: opened from
// the page, it would run its script at file:// outside the album's policy.
TEST_F(MonthPageTest, NamesButNeverLinksAFileThatIsNotInert) {
  // The qualification is needed: the variable `post` hides the helper of the same name from its
  // own declaration on.
  AlbumPost post = MonthPageTest::post("p1", "페이지");
  // The HTML file even has a finished thumbnail, so the test shows that neither the saved kind nor
  // the thumbnail's state overrides the type check.
  post.files = {{"h-p1.html", MediaKind::photo, "x", ThumbnailState::made, 320, 240},
                {"h-p1.svg", MediaKind::photo, "y", ThumbnailState::damaged},
                {"h-v1.xhtml", MediaKind::video, "z"},
                {"h-p1.JPG", MediaKind::photo, "w", ThumbnailState::made, 320, 240}};
  const std::string page = render({post});
  for (const char* name : {"h-p1.html", "h-p1.svg", "h-v1.xhtml"}) {
    // The closing quote limits the search to names that end an attribute value, as in a link; the
    // next check's "<" finds the name as text.
    EXPECT_EQ(page.find(std::string(name) + "\""), std::string::npos) << name;
    EXPECT_EQ(count(page, "앨범에서 열지 않는 형식의 파일입니다: " + std::string(name) + "<"), 1u)
        << name;
  }
  // The prefix would match the HTML and SVG files as well, so a count of one leaves only the JPG
  // linked.
  EXPECT_EQ(count(page, "href=\"../h-p1."), 1u);
  EXPECT_NE(page.find("<a class=\"photo\" href=\"../h-p1.JPG\"><img src=\"thumbs/p1-h-p1.jpg\""),
            std::string::npos);
}

TEST_F(MonthPageTest, TheFrontPageListsTheYearsNewestFirstWithTheirMonths) {
  IndexPage index{"h&1", 12, 9, 2, kJuly2019, {}};
  // The months come newest first, and the two of 2020 must share one year heading. An empty
  // thumbnail name means the month has no picture to show.
  index.months = {{{2021, 3}, 2, "a-b.jpg", 320, 200},
                  {{2020, 12}, 4, "", 0, 0},
                  {{2020, 1}, 5, "c-d.jpg", 240, 320},
                  {{2019, 7}, 1, "", 0, 0}};
  const std::string page = renderIndex(index);
  EXPECT_NE(page.find("<h1>h&amp;1</h1>"), std::string::npos);
  EXPECT_NE(page.find("게시물 12개 · 사진 9장 · 동영상 2개"), std::string::npos);
  EXPECT_NE(page.find("마지막 백업: 2019년 7월 1일 00:05"), std::string::npos);
  const auto y2021 = page.find("<h2>2021년</h2>");
  const auto y2020 = page.find("<h2>2020년</h2>");
  const auto y2019 = page.find("<h2>2019년</h2>");
  // npos is the largest value, so a missing 2021 or 2020 heading fails the comparisons below by
  // itself, but a missing 2019 would pass as the last one.
  ASSERT_NE(y2019, std::string::npos);
  EXPECT_LT(y2021, y2020);
  EXPECT_LT(y2020, y2019);
  const auto december = page.find("href=\"album/2020-12.html\"");
  EXPECT_LT(y2020, december);
  EXPECT_LT(december, page.find("href=\"album/2020-01.html\""));
  EXPECT_NE(page.find("<img src=\"album/thumbs/c-d.jpg\" width=\"240\" height=\"320\""),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"month\">12월</span><span class=\"count\">게시물 4개</span>"),
            std::string::npos);
  // One placeholder for each month without a thumbnail: December 2020 and July 2019.
  EXPECT_EQ(count(page, "album/placeholder.svg"), 2u);
}

}  // namespace
}  // namespace tovrin::album
