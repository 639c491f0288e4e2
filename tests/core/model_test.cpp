#include "core/model.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tovrin {
namespace {

Post postWith(std::string type, std::string mediaType, std::string image) {
  Post p;
  p.summary.type = std::move(type);
  p.summary.mediaType = std::move(mediaType);
  p.summary.image = std::move(image);
  return p;
}

TEST(PostPredicates, KeepsExactlyPhotoAndVideoPosts) {
  struct Case {
    const char* type;
    const char* mediaType;
    const char* image;
    bool photo;
    bool video;
  } cases[] = {
      {"summary", "image", "a.jpg", true, false},  {"summary", "image+text", "a.jpg", true, false},
      {"Summary", "image", "a.jpg", false, false}, {"SUMMARY", "image", "a.jpg", false, false},
      {"summary", "image+text", "", false, false}, {"summary", "image/jpeg", "a.jpg", false, false},
      {"media", "video/nate", "", false, true},    {"media", "video/other", "", false, false},
      {"media", "image", "a.jpg", false, false},
  };
  for (const auto& c : cases) {
    Post p = postWith(c.type, c.mediaType, c.image);
    EXPECT_EQ(p.hasPhoto(), c.photo) << c.type << " " << c.mediaType << " " << c.image;
    EXPECT_EQ(p.hasVideo(), c.video) << c.type << " " << c.mediaType << " " << c.image;
  }
}

TEST(PostPredicates, DetailPageHoldsEachIdAsOnePathSegment) {
  struct Case {
    const char* home;
    const char* id;
    const char* page;
  } cases[] = {
      {"abc", "123", "https://s.example/home/abc/post/123/layer"},
      {"A-z_0.9~", "p.1", "https://s.example/home/A-z_0.9~/post/p.1/layer"},
      {"a b", "1", "https://s.example/home/a%20b/post/1/layer"},
      {"../demo", "1", "https://s.example/home/..%2Fdemo/post/1/layer"},
      {"..", ".", "https://s.example/home/%2E%2E/post/%2E/layer"},
      {"h", "1?x=2#f", "https://s.example/home/h/post/1%3Fx%3D2%23f/layer"},
      {"홈", "1", "https://s.example/home/%ED%99%88/post/1/layer"},
  };
  for (const auto& c : cases) {
    Post p;
    p.homeID = c.home;
    p.id = c.id;
    EXPECT_EQ(p.detailPage("https://s.example"), c.page) << c.home << " " << c.id;
  }
}

TEST(DecodePage, ReadsEveryField) {
  auto page = decodePostsResponse(R"({
    "postList": [{"identity": "p1", "homeId": "h", "postAuth": "A", "title": "T",
                  "summaryModel": {"image": "http://x/a.jpg", "media_type": "image",
                                   "type": "summary", "site_name": "s", "url": "u",
                                   "video_id": "v", "video_tm": "tm"},
                  "createdDate": -5, "extra": [1, 2]}],
    "searchType": "all", "totalCount": 9223372036854775807, "lastdate": 42, "more": {}})");
  ASSERT_TRUE(page.ok()) << page.error().message;
  ASSERT_EQ(page->posts.size(), 1u);
  const Post& p = page->posts[0];
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.homeID, "h");
  EXPECT_EQ(p.postAuth, "A");
  EXPECT_EQ(p.title, "T");
  EXPECT_EQ(p.summary.image, "http://x/a.jpg");
  EXPECT_EQ(p.summary.mediaType, "image");
  EXPECT_EQ(p.summary.type, "summary");
  EXPECT_EQ(p.summary.siteName, "s");
  EXPECT_EQ(p.summary.url, "u");
  EXPECT_EQ(p.summary.videoID, "v");
  EXPECT_EQ(p.summary.videoTM, "tm");
  EXPECT_EQ(p.createdAt, -5);
  EXPECT_EQ(page->searchType, "all");
  EXPECT_EQ(page->totalCount, INT64_MAX);
  EXPECT_EQ(page->lastDate, 42);
}

// Each post keeps its object's text exactly as the page gave it: unknown keys, escapes, odd
// spacing and bytes that are not UTF-8 included, and nothing of the separators around it.
TEST(DecodePage, KeepsEachPostsRecordByteForByte) {
  const std::string odd = "{\"identity\":\"p2\",\"title\":\"\\u003c\xff\"}";
  struct Case {
    std::string body;
    std::vector<std::string> records;
  } cases[] = {
      {R"({"postList":[{"identity":"p1","future":{"a":[1,{"b":null}]},"title":"T"}]})",
       {R"({"identity":"p1","future":{"a":[1,{"b":null}]},"title":"T"})"}},
      {"{\"postList\":[ \n{ \"identity\" : \"a\" } ,\t" + odd + "\r\n]}",
       {R"({ "identity" : "a" })", odd}},
      {R"({"postList":[null, {}]})", {"null", "{}"}},
      // A list that a later key replaces leaves none of its records behind.
      {R"({"postList":[{"identity":"old"}],"POSTLIST":[{"identity":"new"}]})",
       {R"({"identity":"new"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto page = decodePostsResponse(c.body);
    ASSERT_TRUE(page.ok()) << page.error().message;
    std::vector<std::string> records;
    for (const Post& p : page->posts) records.push_back(p.record);
    EXPECT_EQ(records, c.records);
  }
}

TEST(DecodePage, KeyMatchingNullsAndTrailingText) {
  struct Case {
    const char* body;
    std::int64_t lastDate;
    std::size_t posts;
  } cases[] = {
      {R"({"LastDate": 7})", 7, 0},                 // case-insensitive match
      {R"({"LASTDATE": 7, "lastdate": 8})", 8, 0},  // the last of two wins
      {R"({"lastdate": 8, "LastDate": 7})", 7, 0},
      // A repeated key keeps the place of its first occurrence with the value of its last.
      {R"({"lastdate": 1, "LASTDATE": 2, "lastdate": 3})", 2, 0},
      {R"({"lastdate": 5, "lastdate": null})", 0, 0},
      {R"({"postList": [1], "postList": [{}]})", 0, 1},
      {R"({"lastdate": null, "postList": null})", 0, 0},  // null leaves the zero value
      {R"({"postList": [null, {}]})", 0, 2},
      {R"({"lastdate": 3} trailing <html>)", 3, 0},  // only the first value is read
      {R"({"lastdate": 3}{"lastdate": 4})", 3, 0},
      {"null", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto page = decodePostsResponse(c.body);
    ASSERT_TRUE(page.ok()) << c.body << ": " << page.error().message;
    EXPECT_EQ(page->lastDate, c.lastDate) << c.body;
    EXPECT_EQ(page->posts.size(), c.posts) << c.body;
  }
}

TEST(DecodePage, WrongKindsFailTheWholePage) {
  const char* cases[] = {
      R"({"postList": [{"createdDate": "1"}]})",
      R"({"postList": [{"createdDate": 1.0}]})",
      R"({"postList": [{"createdDate": 1e3}]})",
      R"({"lastdate": 9223372036854775808})",
      R"({"totalCount": -9223372036854775809})",
      R"({"postList": [{"identity": 5}]})",
      R"({"postList": [{"summaryModel": {"image": true}}]})",
      R"({"postList": [{"summaryModel": []}]})",
      R"({"postList": {}})",
      R"({"postList": [1]})",
      R"({"searchType": {}})",
      "[]",
      "<html>oops</html>",
      "",
      R"({"postList": [)",
      // Broken JSON, however deep or wherever skipped.
      R"({"x": [1,]})",
      R"({"x": {"a": 1,}})",
      R"({"x": [1 2]})",
      R"({"x": 01})",
      R"({"x": 1.})",
      R"({"x": -})",
      R"({"x": .5})",
      R"({"x": 1e2147483648})",  // an exponent past INT_MAX, as Boost's parser has it
      R"({"x": tru})",
      R"({"x": "a\q"})",
      R"({"x": "\u12"})",
      R"({"x": "\ud83d\u12zz"})",  // a broken escape after a lone surrogate still fails
      "{\"x\": \"a\x01\"}",
      R"({"x": [[[[{"a": [}]]]]})",
      R"({"x": [[[[)",
      R"({"x" 1})",
  };
  for (const char* body : cases) {
    EXPECT_FALSE(decodePostsResponse(body).ok()) << body;
  }
}

TEST(DecodePage, IntegersAsTheyWere) {
  struct Case {
    const char* number;
    std::int64_t value;
  } cases[] = {
      {"-0", 0}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX},
      {"0", 0},  {"1561971903000", 1561971903000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto page =
        decodePostsResponse(std::string(R"({"postList":[{"createdDate":)") + c.number + "}]}");
    ASSERT_TRUE(page.ok()) << c.number << ": " << page.error().message;
    EXPECT_EQ(page->posts.at(0).createdAt, c.value) << c.number;
  }
}

TEST(DecodePage, RepeatedKeysInAPost) {
  struct Case {
    const char* post;
    const char* title;
    const char* image;
    const char* type;
    std::int64_t createdAt;
  } cases[] = {
      // A wrong kind that a later value of the same key replaces does not count.
      {R"({"createdDate": "x", "createdDate": 4})", "", "", "", 4},
      {R"({"title": "a", "TITLE": "b", "title": null})", "b", "", "", 0},
      // Two keys naming summaryModel fill it in turn; the same key twice replaces it.
      {R"({"summaryModel": {"image": "i"}, "SummaryModel": {"type": "t"}})", "", "i", "t", 0},
      {R"({"summaryModel": {"image": "i"}, "summaryModel": {"type": "t"}})", "", "", "t", 0},
      {R"({"summaryModel": {"image": "i"}, "SummaryModel": null})", "", "i", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto page = decodePostsResponse(std::string(R"({"postList":[)") + c.post + "]}");
    ASSERT_TRUE(page.ok()) << c.post << ": " << page.error().message;
    const Post& p = page->posts.at(0);
    EXPECT_EQ(p.title, c.title) << c.post;
    EXPECT_EQ(p.summary.image, c.image) << c.post;
    EXPECT_EQ(p.summary.type, c.type) << c.post;
    EXPECT_EQ(p.createdAt, c.createdAt) << c.post;
  }
}

// A hostile service can send every case variant of a key in one object: far more distinct keys
// than a real object names. Each still keeps the place of its first occurrence.
TEST(DecodePage, ManyCaseVariantsOfOneKey) {
  std::string post = "{";
  for (unsigned variant = 0; variant < 32; ++variant) {  // "title", "Title", ... "TITLE"
    std::string key = "title";
    for (std::size_t k = 0; k < key.size(); ++k) {
      if (variant & (1u << k)) key[k] = static_cast<char>(key[k] - 'a' + 'A');
    }
    post += "\"" + key + "\": \"" + std::to_string(variant) + "\", ";
  }
  // The first variant's value changes but its place stays, so variant 30's value is assigned
  // after it; variant 31's is erased.
  post += R"("TITLE": null, "title": "again", "createdDate": 5})";
  auto page = decodePostsResponse(R"({"postList":[)" + post + "]}");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->posts.at(0).title, "30");
  EXPECT_EQ(page->posts.at(0).createdAt, 5);
}

// Titles cut in the middle of an emoji carry half a UTF-16 surrogate pair.
TEST(DecodePage, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::string grin = "\xf0\x9f\x98\x80";  // U+1F600, \ud83d\ude00
  struct Case {
    const char* escaped;  // as it stands between the title's quotes
    std::string title;
  } cases[] = {
      {R"(\ud83d\ude00)", grin},
      {R"(\uD83D\uDE00)", grin},
      {R"(cut \ud83d)", "cut " + fffd},
      {R"(\ud83dx)", fffd + "x"},
      {R"(\uD83D)", fffd},
      {R"(\ude00 alone)", fffd + " alone"},
      {R"(\ude00\ud83d)", fffd + fffd},
      {R"(\ud83d\ud83d\ude00)", fffd + grin},  // the second high one pairs with the low one
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\n)", fffd + "\n"},
      {R"(\\ud83d)", "\\ud83d"},  // an escaped backslash, then plain text
      {R"(\\\ud83d)", "\\" + fffd},
      {R"(\u00e9\u4e2d)", "\xc3\xa9\xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    std::string body = std::string(R"({"postList":[{"title":")") + c.escaped + R"("}]})";
    auto page = decodePostsResponse(body);
    ASSERT_TRUE(page.ok()) << body << ": " << page.error().message;
    EXPECT_EQ(page->posts.at(0).title, c.title) << body;
  }
  // In a key too: a key that names no field is skipped as before.
  auto page = decodePostsResponse(R"({"\ud800": 1, "postList": [{"ti\udc00tle": 1}]})");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->posts.size(), 1u);
}

// Nesting of any depth under a key that names no field is skipped.
TEST(DecodePage, DeepNestingIsSkipped) {
  auto nested = [](std::size_t depth, bool objects) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      bool object = objects && i % 2;
      open += object ? R"({"k":)" : "[";
      close += object ? "}" : "]";
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
  };
  struct Case {
    const char* where;  // %s is replaced by the nested value
    std::size_t depth;
    bool objects;
  } cases[] = {
      {R"({"deep": %s, "postList": [{"title": "t"}], "lastdate": 3})", 33, false},
      {R"({"deep": %s, "postList": [{"title": "t"}], "lastdate": 3})", 10000, true},
      {R"({"postList": [{"deep": %s, "title": "t"}], "lastdate": 3})", 10000, false},
      {R"({"postList": [{"summaryModel": {"deep": %s}, "title": "t"}], "lastdate": 3})", 100000,
       true},
      {R"({"lastdate": 3, "postList": [{"title": "t"}]} %s)", 1000000, false},  // not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    std::string body = c.where;
    body.replace(body.find("%s"), 2, nested(c.depth, c.objects));
    auto page = decodePostsResponse(body);
    ASSERT_TRUE(page.ok()) << c.where << " " << c.depth << ": " << page.error().message;
    EXPECT_EQ(page->lastDate, 3) << c.where << " " << c.depth;
    ASSERT_EQ(page->posts.size(), 1u);
    EXPECT_EQ(page->posts[0].title, "t") << c.where << " " << c.depth;
  }
  // Still checked: a deep value that never closes, or closes wrongly, fails the page.
  std::string unclosed = nested(10000, true);
  unclosed.pop_back();
  EXPECT_FALSE(decodePostsResponse(R"({"deep": )" + unclosed + "}").ok());
  std::string crossed = nested(10000, false);
  crossed.back() = '}';
  EXPECT_FALSE(decodePostsResponse(R"({"deep": )" + crossed + "}").ok());
}

TEST(DecodePage, AtMostTenThousandPostsAPage) {
  auto list = [](std::size_t count, const char* entry) {
    std::string s = "[";
    for (std::size_t i = 0; i < count; ++i) s += (i ? "," : "") + std::string(entry);
    return s + "]";
  };
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"postList":)" + list(10000, "{}") + "}", true},
      {R"({"postList":)" + list(10001, "{}") + "}", false},
      {R"({"postList":)" + list(10001, "null") + "}", false},
      // Posts of a list that a later key replaces count too.
      {R"({"postList":)" + list(6000, "{}") + R"(,"postList":)" + list(6000, "{}") + "}", false},
  };
  for (const auto& c : cases) {
    auto page = decodePostsResponse(c.body);
    EXPECT_EQ(page.ok(), c.ok) << c.body.substr(0, 60);
    if (c.ok && page.ok()) {
      EXPECT_EQ(page->posts.size(), 10000u);
    }
  }
}

TEST(DecodePage, KeepsInvalidUtf8) {
  auto page = decodePostsResponse("{\"postList\":[{\"title\":\"a\xff\"}]}");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->posts[0].title, "a\xff");
}

TEST(EncodePost, CompactObjectInFieldOrder) {
  Post p;
  p.id = "1";
  p.homeID = "h";
  p.summary.type = "summary";
  p.createdAt = -12;
  EXPECT_EQ(encodePost(p),
            R"({"identity":"1","homeId":"h","postAuth":"","title":"",)"
            R"("summaryModel":{"image":"","media_type":"","type":"summary","site_name":"",)"
            R"("url":"","video_id":"","video_tm":""},"createdDate":-12})");
}

TEST(EncodePost, EscapesTextLikeTheDiagnosticLineNeeds) {
  struct Case {
    std::string title;
    std::string escaped;
  } cases[] = {
      {"a<b>&c", R"(a\u003cb\u003e\u0026c)"},
      {"q\"b\\", R"(q\"b\\)"},
      {"\n\r\t", R"(\n\r\t)"},
      {std::string("\x01\x1f", 2), R"(\u0001\u001f)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x7f", "\x7f"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"한글", "한글"},
      {"\xff", R"(\ufffd)"},
      {"\xc3", R"(\ufffd)"},                      // truncated sequence
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // an encoded surrogate is not UTF-8
      {"\xc0\xaf", R"(\ufffd\ufffd)"},            // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    Post p;
    p.title = c.title;
    std::string line = encodePost(p);
    EXPECT_NE(line.find("\"title\":\"" + c.escaped + "\""), std::string::npos) << line;
    boost::json::error_code ec;
    boost::json::parse(line, ec);
    EXPECT_FALSE(ec) << line;
  }
}

}  // namespace
}  // namespace tovrin
