#include "core/model.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tovrin {
namespace {

Post postWith(std::string type, std::string mediaType, std::string image) {
  Post p;
  p.SummaryModel.Type = std::move(type);
  p.SummaryModel.MediaType = std::move(mediaType);
  p.SummaryModel.Image = std::move(image);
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
      {"summary", "image", "a.jpg", true, false},
      {"summary", "image+text", "a.jpg", true, false},
      {"Summary", "image", "a.jpg", false, false},
      {"SUMMARY", "image", "a.jpg", false, false},
      {"summary", "image+text", "", false, false},
      {"summary", "image/jpeg", "a.jpg", false, false},
      {"media", "video/nate", "", false, true},
      {"media", "video/other", "", false, false},
      {"media", "image", "a.jpg", false, false},
  };
  for (const auto& c : cases) {
    Post p = postWith(c.type, c.mediaType, c.image);
    EXPECT_EQ(p.HasImageToDownload(), c.photo) << c.type << " " << c.mediaType << " " << c.image;
    EXPECT_EQ(p.HasVideoToDownload(), c.video) << c.type << " " << c.mediaType << " " << c.image;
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
    p.HomeID = c.home;
    p.ID = c.id;
    EXPECT_EQ(p.DetailPage("https://s.example"), c.page) << c.home << " " << c.id;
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
  ASSERT_EQ(page->PostList.size(), 1u);
  const Post& p = page->PostList[0];
  EXPECT_EQ(p.ID, "p1");
  EXPECT_EQ(p.HomeID, "h");
  EXPECT_EQ(p.PostAuth, "A");
  EXPECT_EQ(p.Title, "T");
  EXPECT_EQ(p.SummaryModel.Image, "http://x/a.jpg");
  EXPECT_EQ(p.SummaryModel.MediaType, "image");
  EXPECT_EQ(p.SummaryModel.Type, "summary");
  EXPECT_EQ(p.SummaryModel.SiteName, "s");
  EXPECT_EQ(p.SummaryModel.URL, "u");
  EXPECT_EQ(p.SummaryModel.VideoID, "v");
  EXPECT_EQ(p.SummaryModel.VideoTM, "tm");
  EXPECT_EQ(p.CreatedAt, -5);
  EXPECT_EQ(page->SearchType, "all");
  EXPECT_EQ(page->TotalCount, INT64_MAX);
  EXPECT_EQ(page->LastDate, 42);
}

TEST(DecodePage, KeyMatchingNullsAndTrailingText) {
  struct Case {
    const char* body;
    std::int64_t lastDate;
    std::size_t posts;
  } cases[] = {
      {R"({"LastDate": 7})", 7, 0},                      // case-insensitive match
      {R"({"LASTDATE": 7, "lastdate": 8})", 8, 0},       // the last of two wins
      {R"({"lastdate": 8, "LastDate": 7})", 7, 0},
      {R"({"lastdate": null, "postList": null})", 0, 0},  // null leaves the zero value
      {R"({"postList": [null, {}]})", 0, 2},
      {R"({"lastdate": 3} trailing <html>)", 3, 0},       // only the first value is read
      {R"({"lastdate": 3}{"lastdate": 4})", 3, 0},
      {"null", 0, 0},
  };
  for (const auto& c : cases) {
    auto page = decodePostsResponse(c.body);
    ASSERT_TRUE(page.ok()) << c.body << ": " << page.error().message;
    EXPECT_EQ(page->LastDate, c.lastDate) << c.body;
    EXPECT_EQ(page->PostList.size(), c.posts) << c.body;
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
  };
  for (const char* body : cases) {
    EXPECT_FALSE(decodePostsResponse(body).ok()) << body;
  }
}

TEST(DecodePage, KeepsInvalidUtf8) {
  auto page = decodePostsResponse("{\"postList\":[{\"title\":\"a\xff\"}]}");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->PostList[0].Title, "a\xff");
}

TEST(EncodePost, CompactObjectInFieldOrder) {
  Post p;
  p.ID = "1";
  p.HomeID = "h";
  p.SummaryModel.Type = "summary";
  p.CreatedAt = -12;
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
      {"\xc3", R"(\ufffd)"},              // truncated sequence
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // an encoded surrogate is not UTF-8
      {"\xc0\xaf", R"(\ufffd\ufffd)"},     // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    Post p;
    p.Title = c.title;
    std::string line = encodePost(p);
    EXPECT_NE(line.find("\"title\":\"" + c.escaped + "\""), std::string::npos) << line;
    boost::json::error_code ec;
    boost::json::parse(line, ec);
    EXPECT_FALSE(ec) << line;
  }
}

}  // namespace
}  // namespace tovrin
