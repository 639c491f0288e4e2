#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

#include "analytics/analytics.h"
#include "core/api.h"
#include "core/download.h"
#include "core/http.h"
#include "core/media_file.h"
#include "core/model.h"
#include "standin/media.h"
#include "standin/options.h"
#include "standin/reports.h"
#include "standin/service.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace tovrin::standin {
namespace {

using test::TempDir;

// The number a stand-in photo shows, read back from its pixels: each figure's segments are
// sampled at their centres. "?" marks a figure that is no digit.
std::string readNumber(const std::string& encoded, int figures) {
  int w = 0, h = 0, channels = 0;
  // The last argument asks for three channels whatever the file holds, so the sampling below can
  // count on three bytes a pixel.
  auto* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                                   static_cast<int>(encoded.size()), &w, &h, &channels, 3);
  if (!px) return "<not an image>";
  // Checked before any sampling: the segment positions are worked out for a photo of this size.
  if (w != kPhotoWidth || h != kPhotoHeight) {
    stbi_image_free(px);
    return "<" + std::to_string(w) + "x" + std::to_string(h) + ">";
  }
  std::string out;
  for (int i = 0; i < figures; ++i) {
    auto rects = segmentRects(i, figures, w, h);
    // One bit for each lit segment: with segments 0 and 2 lit, the value is 1 + 4 = 5.
    unsigned lit = 0;
    for (unsigned s = 0; s < 7; ++s) {
      const auto& r = rects[s];
      // The offset is (row * width + column) * 3. In an image 100 pixels wide, row 2, column 5
      // starts at byte (200 + 5) * 3 = 615.
      const stbi_uc* p =
          px + (static_cast<std::size_t>(r.y + r.h / 2) * static_cast<std::size_t>(w) +
                static_cast<std::size_t>(r.x + r.w / 2)) *
                   3;
      // Compares the mean of the three channels with a threshold instead of an exact colour, as
      // JPEG does not keep colours exactly.
      if ((p[0] + p[1] + p[2]) / 3 > 160) lit |= 1u << s;
    }
    auto d = std::find(kDigitSegments.begin(), kDigitSegments.end(), lit);
    // The position in kDigitSegments is the digit itself, so the table's order matters.
    out += d == kDigitSegments.end() ? '?' : static_cast<char>('0' + (d - kDigitSegments.begin()));
  }
  stbi_image_free(px);
  return out;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  // compare() cuts the range at the end of s, so a text shorter than the prefix gives false and
  // does not throw.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The leading bytes of the two formats, used to check that the content matches the extension.
constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJpeg("\xff\xd8\xff", 3);

// Every post of a listing, as the pager hands them over, page after page.
struct Pages final : ListingObserver {
  void pageListed(std::vector<Post> page) override {
    std::lock_guard lock(mutex);
    posts.insert(posts.end(), page.begin(), page.end());
  }
  std::mutex mutex;
  std::vector<Post> posts;
};

std::vector<std::string> ids(const std::vector<Post>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts) out.push_back(p.id);
  return out;
}

// At 30 posts a page, 75 posts make pages of 30, 30 and 15, so a listing has to follow the cursor
// twice and meets a short last page. Two homes let a test see that their posts stay apart.
Config smallHomes() {
  Config c;
  c.homes = {"alpha", "beta"};
  c.shape = {.posts = 75, .videos = 4, .privatePosts = 8, .flash = 2, .text = 5};
  c.videoSize = 40'000;
  c.seed = 7;
  return c;
}

// Each test has a service of its own. When it fails to start, the fatal assertion in SetUp keeps
// the test body from running.
class StandinTest : public ::testing::Test {
 protected:
  explicit StandinTest(Config config = smallHomes()) : config_(config), service_(config) {}
  void SetUp() override { ASSERT_TRUE(service_.start()) << "stand-in did not start"; }

  // Built anew on each call from the service's current address, so it is meant for use after
  // SetUp.
  ServiceSettings settings() const { return {service_.base(), {}, {}}; }

  // The home's posts as the client keeps them, and, in `listed`, every post it listed.
  std::vector<Post> list(const std::string& home, const std::string& cookie,
                         std::vector<Post>* listed = nullptr) {
    ServiceClient api(home, settings());
    api.setCookie(cookie);
    Pages pages;
    api.setListingObserver(&pages);
    auto result = api.listPosts("", 0, {});
    EXPECT_FALSE(result.error) << result.error->message;
    if (listed) *listed = pages.posts;
    return result.posts;
  }

  http::Response get(const std::string& path, const std::string& cookie = "") {
    http::Request req;
    req.url = service_.base() + path;
    if (!cookie.empty()) req.headers = {{"Cookie", cookie}};
    // A transport failure fails the test but still returns an empty response, so the caller's
    // checks go on. A status such as 403 or 404 is no failure here: it comes back for the caller
    // to compare.
    auto res = http::Client().get(req);
    if (!res) {
      ADD_FAILURE() << res.error().message;
      return {};
    }
    return std::move(res.value());
  }

  Config config_;
  Service service_;
};

TEST_F(StandinTest, ClientListsTheWholeHomeInOrderPrivatePostsOnlyWithTheCookie) {
  std::vector<Post> all;
  auto kept = list("alpha", service_.cookie(), &all);

  // Every post once, newest first, with the home's mix of kinds.
  std::vector<std::string> expected;
  // Ids count up with age reversed: 75 is the newest post and 1 the oldest.
  for (int n = 75; n >= 1; --n) expected.push_back(std::to_string(n));
  EXPECT_EQ(ids(all), expected);
  std::map<std::string, int> kinds;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& p = all[i];
    EXPECT_EQ(p.homeID, "alpha");
    if (i > 0) {
      // Strictly less, so two posts with the same creation time fail as well as two in the wrong
      // order.
      EXPECT_LT(p.createdAt, all[i - 1].createdAt) << p.id;
    }
    const auto& s = p.summary;
    // The tests are independent, so a post may count under more than one kind. Flash is told by
    // the image address, not by the media type.
    if (p.postAuth == "private") ++kinds["private"];
    if (s.mediaType == "video/nate") ++kinds["video"];
    if (s.mediaType == "text") ++kinds["text"];
    if (s.image.ends_with(".swf")) ++kinds["flash"];
  }
  EXPECT_EQ(kinds,
            (std::map<std::string, int>{{"flash", 2}, {"private", 8}, {"text", 5}, {"video", 4}}));
  // The client keeps all but the text posts.
  std::vector<std::string> media;
  for (const auto& p : all) {
    if (p.summary.mediaType != "text") media.push_back(p.id);
  }
  EXPECT_EQ(ids(kept), media);

  std::vector<std::string> publicIDs;
  for (const auto& p : all) {
    if (p.postAuth != "private") publicIDs.push_back(p.id);
  }
  struct Case {
    std::string cookie;
  };
  // No cookie, a foreign one, and the right one with a character added. The last would get through
  // if only the beginning were compared.
  for (const Case& c : {Case{""}, Case{"someone-else"}, Case{service_.cookie() + "x"}}) {
    SCOPED_TRACE("cookie \"" + c.cookie + "\"");
    std::vector<Post> listed;
    list("alpha", c.cookie, &listed);
    EXPECT_EQ(ids(listed), publicIDs);
  }

  // Homes are separate: the other one has its own posts.
  std::vector<Post> other;
  list("beta", service_.cookie(), &other);
  ASSERT_EQ(other.size(), 75u);
  EXPECT_TRUE(
      std::all_of(other.begin(), other.end(), [](const Post& p) { return p.homeID == "beta"; }));
}

TEST_F(StandinTest, PagesFollowTheCursor) {
  // Raw requests need the whole header, name included, while setCookie() takes the bare value.
  const std::string login = "cookieinfouser=" + service_.cookie();
  struct Case {
    std::string query;
    std::string cookie;
    long status;
    std::vector<std::string> ids;  // first and last, when any
    std::size_t count;
  };
  // lastid names the last post already seen, so a page starts just below it: 46 gives 45 down to
  // 16, and 16 gives the remaining 15. Id 1 is a valid cursor with nothing after it, hence 200 and
  // an empty page, whereas 76 is beyond the newest post and gets 400. The lastdate of 1 does not
  // narrow the pages.
  const std::string q = "/home/alpha/posts?listsize=30&homeId=alpha";
  const std::vector<Case> cases = {
      {q, login, 200, {"75", "46"}, 30},
      {q + "&lastid=46&lastdate=1", login, 200, {"45", "16"}, 30},
      {q + "&lastid=16&lastdate=1", login, 200, {"15", "1"}, 15},
      {q + "&lastid=1&lastdate=1", login, 200, {}, 0},
      {"/home/alpha/posts?listsize=10&homeId=alpha", login, 200, {"75", "66"}, 10},
      {q + "&lastid=abc&lastdate=1", login, 400, {}, 0},
      {q + "&lastid=76&lastdate=1", login, 400, {}, 0},
      {"/home/nobody/posts?listsize=30&homeId=nobody", login, 404, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = get(c.query, c.cookie);
    ASSERT_EQ(res.head.status, c.status);
    // The error cases are checked by status alone; their bodies are not decoded as listings.
    if (c.status != 200) continue;
    auto page = decodePostsResponse(res.body);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->posts.size(), c.count);
    EXPECT_EQ(page->searchType, "all");
    EXPECT_EQ(page->totalCount, 75);
    if (c.count == 0) {
      EXPECT_EQ(page->lastDate, 1) << "an empty page hands the cursor date back";
      continue;
    }
    EXPECT_EQ(page->posts.front().id, c.ids[0]);
    EXPECT_EQ(page->posts.back().id, c.ids[1]);
    EXPECT_EQ(page->lastDate, page->posts.back().createdAt);
  }
  // Without the login the total leaves out the private posts.
  auto page = decodePostsResponse(get(q).body);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->totalCount, 75 - 8);
}

TEST_F(StandinTest, ClientSavesEveryPhotoAndVideoAsARealFile) {
  auto kept = list("alpha", service_.cookie());
  ServiceClient api("alpha", settings());
  api.setCookie(service_.cookie());
  TempDir dir;
  auto downloader = Downloader(api, dir.folder());
  std::size_t flash = 0;
  for (const auto& p : kept) {
    auto outcome = p.hasVideo() ? downloader.downloadVideo(p) : downloader.downloadPhoto(p);
    // Null when nothing failed. The message streamed below is evaluated only if the expectation
    // fails, so the null pointer is not followed.
    const Error* failed = failureOf(outcome);
    EXPECT_FALSE(failed) << p.id << ": " << failed->message;
    // Flash is skipped on purpose; everything else is saved.
    const bool isFlash = p.summary.image.ends_with(".swf");
    EXPECT_EQ(std::holds_alternative<Skipped>(outcome), isFlash) << p.id;
    flash += isFlash;
  }
  ASSERT_EQ(flash, 2u);

  auto files = dir.files();
  // The 75 posts less 5 text posts leave 70, and less 2 Flash posts 68. Two posts saved under one
  // name would make the count fall short.
  ASSERT_EQ(files.size(), kept.size() - flash);
  std::map<std::string, int> byExtension;
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    auto body = test::readFile(dir.path() / name);
    auto dot = name.rfind('.');
    auto extension = name.substr(dot + 1);
    // The id stands between the last dash and the dot: in a name ending "-42.png" the dot is three
    // places after the dash, so two characters are taken.
    auto id = name.substr(name.rfind('-') + 1, dot - name.rfind('-') - 1);
    ++byExtension[extension];
    if (extension == "mp4") {
      // An MP4 file opens with a box whose first four bytes are its size and whose next four are
      // its type.
      EXPECT_EQ(body.substr(4, 4), "ftyp");
      EXPECT_EQ(body.size(), config_.videoSize);
      continue;
    }
    EXPECT_TRUE(startsWith(body, extension == "png" ? kPng : kJpeg));
    // Shows that the photo belongs to the post named in the file, which the signature alone could
    // not tell.
    EXPECT_EQ(readNumber(body, static_cast<int>(id.size())), id);
  }
  EXPECT_EQ(byExtension["mp4"], 4);
  // How the photos divide between the formats is left open, but both must occur, or one branch
  // above would go untested.
  EXPECT_GT(byExtension["png"], 0);
  EXPECT_GT(byExtension["jpg"], 0);
}

TEST_F(StandinTest, MediaAndDetailPagesOfPrivatePostsNeedTheCookie) {
  std::vector<Post> all;
  list("alpha", service_.cookie(), &all);
  auto find = [&](auto pred) {
    auto it = std::find_if(all.begin(), all.end(), pred);
    // No match gives a post with an empty id, which the assertions below catch before its fields
    // are used.
    return it == all.end() ? Post{} : *it;
  };
  auto privatePhoto = find([](const Post& p) { return p.postAuth == "private"; });
  auto publicPhoto = find([](const Post& p) {
    return p.postAuth == "public" && p.hasPhoto() &&
           !p.summary.image.ends_with(".swf");
  });
  auto video = find([](const Post& p) { return p.hasVideo(); });
  auto text = find([](const Post& p) { return p.summary.mediaType == "text"; });
  ASSERT_FALSE(privatePhoto.id.empty());
  ASSERT_FALSE(publicPhoto.id.empty());
  ASSERT_FALSE(video.id.empty());
  ASSERT_FALSE(text.id.empty());

  // Cuts off the scheme, host and port, because get() puts the base address in front again.
  auto path = [&](const std::string& url) { return url.substr(service_.base().size()); };
  // Holds a second pair after the login, so the service has to find its own cookie among several.
  const std::string media = "cookieinfouser=" + service_.cookie() + "; MAIN=FILE%5FReferer=True";
  const std::string login = "cookieinfouser=" + service_.cookie();
  auto otherExtension = [](std::string url) {
    return url.ends_with(".png") ? url.substr(0, url.size() - 3) + "jpg"
                                 : url.substr(0, url.size() - 3) + "png";
  };
  struct Case {
    std::string what, path, cookie;
    long status;
  };
  // Ids run from 1 to 75, so 76 and 0 lie just outside either end. Refusal is 403 where the post
  // exists but is private, and 404 where the address leads to nothing.
  const std::vector<Case> cases = {
      {"private photo", path(privatePhoto.summary.image), "", 403},
      {"private photo, wrong cookie", path(privatePhoto.summary.image), "cookieinfouser=x",
       403},
      {"private photo, logged in", path(privatePhoto.summary.image), media, 200},
      {"public photo", path(publicPhoto.summary.image), "", 200},
      {"photo under the other extension", path(otherExtension(publicPhoto.summary.image)), "",
       404},
      {"photo of a text post", "/media/photo/alpha/" + text.id + ".png", "", 404},
      {"photo of no post", "/media/photo/alpha/76.png", "", 404},
      {"video of a photo post", "/media/video/alpha/" + publicPhoto.id + ".mp4?key=1", "", 404},
      {"private detail page", "/home/alpha/post/" + privatePhoto.id + "/layer", "", 403},
      {"private detail page, logged in", "/home/alpha/post/" + privatePhoto.id + "/layer", login,
       200},
      {"detail page of no post", "/home/alpha/post/0/layer", "", 404},
      {"detail page in no home", "/home/nobody/post/1/layer", "", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(c.path, c.cookie).head.status, c.status) << c.what << ": " << c.path;
  }

  // The video is found the way the client finds it: the pattern in the detail page.
  auto page = get("/home/alpha/post/" + video.id + "/layer");
  ASSERT_EQ(page.head.status, 200);
  EXPECT_EQ(findVideoAddress(page.body),
            service_.base() + "/media/video/alpha/" + video.id + ".mp4?key=1");
  // A photo's detail page must not match the pattern, or the client would take it for a video.
  EXPECT_EQ(findVideoAddress(get("/home/alpha/post/" + publicPhoto.id + "/layer").body), "");
}

class PaddedStandinTest : public StandinTest {
 protected:
  PaddedStandinTest() : StandinTest(padded()) {}
  // Static, because it runs to supply the base constructor's argument, before any part of the
  // object is built.
  static Config padded() {
    Config c = smallHomes();
    c.photoSize = 100'000;
    return c;
  }
};

TEST_F(PaddedStandinTest, PhotosGrowToTheAskedSizeAndStillOpen) {
  std::vector<Post> all;
  list("alpha", service_.cookie(), &all);
  // Both formats are tried, as each is padded in its own way.
  for (std::string_view extension : {".png", ".jpg"}) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Post& p) {
      return p.hasPhoto() && p.summary.image.ends_with(extension);
    });
    ASSERT_NE(it, all.end()) << extension;
    auto res = get(it->summary.image.substr(service_.base().size()),
                   "cookieinfouser=" + service_.cookie());
    EXPECT_EQ(res.body.size(), 100'000u) << extension;
    EXPECT_EQ(readNumber(res.body, static_cast<int>(it->id.size())), it->id) << extension;
  }
}

TEST(StandinImageTest, PaddingReachesTheExactSizeWhereABlockFits) {
  for (bool jpeg : {false, true}) {
    auto image = renderPhoto("42", jpeg, false, 3);
    ASSERT_TRUE(image);
    const std::size_t base = image.value().size();
    // Around the edges: too small for a block, exactly one block, one full JPEG comment and
    // a remainder too small for another, several blocks.
    struct Case {
      std::size_t target, size;
    };
    // The smallest padding each format allows. An empty JPEG comment is a two-byte marker and a
    // two-byte length; an empty PNG chunk is four bytes each of length, type and checksum.
    const std::size_t block = jpeg ? 4 : 12;
    // A target that cannot be met leaves the image at its base size. A JPEG comment's length field
    // holds at most 65535 and counts itself, so with the marker one comment takes 65537 bytes. At
    // 65538 one byte is left over and at 65540 three, both less than the four a further comment
    // needs, yet the size must still be exact.
    const std::vector<Case> cases = {
        {base - 1, base},
        {base + block - 1, base},
        {base + block, base + block},
        {base + 65537, base + 65537},
        {base + 65538, base + 65538},
        {base + 65540, base + 65540},
        {base + 300'000, base + 300'000},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE((jpeg ? "jpeg +" : "png +") + std::to_string(c.target - base));
      auto padded = padImage(image.value(), jpeg, c.target, 9);
      EXPECT_EQ(padded.size(), c.size);
      EXPECT_TRUE(startsWith(padded, jpeg ? kJpeg : kPng));
      EXPECT_EQ(readNumber(padded, 2), "42");
    }
  }
}

TEST_F(StandinTest, UsageReportsOfTheClientAreRecordedAsLines) {
  analytics::Settings s;
  s.endpoint = service_.base() + "/collect";
  s.docHost = "tovrin.example";
  s.trackingID = "UA-1-1";
  auto reporter = analytics::makeReporter("Tovrinv0.1", "cid-1", s);
  ASSERT_TRUE(reporter->event("download", "total", "12"));
  ASSERT_TRUE(reporter->event("click", "download", "홈 a&b"));
  ASSERT_TRUE(reporter->event("download", "complete", ""));
  // Must succeed before the reports are read; it has up to 30 seconds to do so.
  ASSERT_TRUE(reporter->finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  // The fields come out in alphabetical order, and the lines in the order of the events. The space
  // and the Korean text are readable, but the ampersand inside the label stays %26, as a bare one
  // would look like the start of a new field.
  EXPECT_EQ(service_.reports(),
            (std::vector<std::string>{
                "collect cid=cid-1&ea=total&ec=download&el=12&t=event&tid=UA-1-1&v=1",
                "collect cid=cid-1&ea=download&ec=click&el=홈 a%26b&t=event&tid=UA-1-1&v=1",
                "collect cid=cid-1&ea=complete&ec=download&el=&t=event&tid=UA-1-1&v=1",
            }));
  auto log = get("/collect/log");
  // The search starts at the second to last character to pass over the final newline, and so finds
  // the one before the last line. With a single line, npos + 1 wraps to 0 and the whole log is
  // taken.
  EXPECT_EQ(log.body.substr(log.body.rfind('\n', log.body.size() - 2) + 1),
            "collect cid=cid-1&ea=complete&ec=download&el=&t=event&tid=UA-1-1&v=1\n");
}

TEST(StandinReportLineTest, DecodesTextAndKeepsTheLineSplittable) {
  struct Case {
    std::string form, line;
  };
  // Characters that would break the line or its fields stay encoded, with hex digits in capitals:
  // %7f becomes %7F. A percent sign that starts no valid escape turns into %25, the empty field
  // between two ampersands is dropped, and a key without "=" is kept as it is.
  const std::vector<Case> cases = {
      {"v=1&t=pageview&dp=%2Ftovrin", "collect v=1&t=pageview&dp=/tovrin"},
      {"el=a+b%ED%95%9C", "collect el=a b한"},
      {"el=%26%25%0A%7f", "collect el=%26%25%0A%7F"},
      {"el=100%&ea=%zz", "collect el=100%25&ea=%25zz"},
      {"k%3Dx=1&&flag", "collect k%3Dx=1&flag"},
      {"", "collect "},
  };
  for (const auto& c : cases) EXPECT_EQ(reportLine(c.form), c.line) << c.form;
}

TEST(StandinOptionsTest, ReadsTheCommandLine) {
  // Mixes "--name value" with "--name=value". The repeated --home adds to the list: "a,b" and then
  // "c,a" give a, b, c, with the second a dropped.
  auto o = parseOptions({"--home",       "a,b", "--home=c,a",   "--posts", "12000",    "--videos=2",
                         "--private",    "0",   "--flash",      "1",       "--text",   "3",
                         "--photo-size", "2M",  "--video-size", "100k",    "--cookie", "xyz",
                         "--seed",       "9",   "--port",       "8080"});
  ASSERT_TRUE(o) << o.error().message;
  const auto& c = o->config;
  EXPECT_EQ(c.homes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c.shape.posts, 12000u);
  EXPECT_EQ(c.shape.videos, 2u);
  EXPECT_EQ(c.shape.privatePosts, 0u);
  EXPECT_EQ(c.shape.flash, 1u);
  EXPECT_EQ(c.shape.text, 3u);
  // The suffixes are powers of two: 2M is 2,097,152 bytes and 100k is 102,400.
  EXPECT_EQ(c.photoSize, 2u << 20);
  EXPECT_EQ(c.videoSize, 100u << 10);
  EXPECT_EQ(c.cookie, "xyz");
  EXPECT_EQ(c.seed, 9u);
  EXPECT_EQ(c.port, 8080);
  EXPECT_FALSE(o->help);

  // Naming a port turns the fallback to a free one off; the defaults below leave it on.
  EXPECT_FALSE(c.anyPortIfTaken);

  auto defaults = parseOptions({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->config.homes, (std::vector<std::string>{"demo"}));
  EXPECT_EQ(defaults->config.port, kDefaultPort);
  EXPECT_TRUE(defaults->config.anyPortIfTaken);
  EXPECT_TRUE(parseOptions({"--help"})->help);

  struct Bad {
    std::vector<std::string> args;
    std::string says;
  };
  // Only a fragment of each message is compared, so the rest of the wording may change. In the
  // case of mixed counts, 5 + 5 + 1 = 11 special posts do not fit into 10.
  const std::vector<Bad> bad = {
      {{"--posts", "x"}, "not a number"},
      {{"--posts", "-3"}, "not a number"},
      {{"--posts"}, "missing"},
      {{"--port", "70000"}, "at most"},
      {{"--posts", "10", "--videos", "5", "--private", "5", "--flash", "1"}, "more than"},
      {{"--home", "a/b"}, "cannot stand in an address"},
      {{"--home", "a,,b"}, "empty home"},
      {{"--cookie", "a;b"}, "--cookie"},
      {{"--cookie", ""}, "--cookie"},
      {{"--video-size", "10"}, "at least"},
      {{"--photo-size", "2G"}, "at most"},
      {{"--bogus"}, "unknown option"},
  };
  for (const auto& b : bad) {
    auto r = parseOptions(b.args);
    // Fatal, because error() is read next and is there only when parsing failed.
    ASSERT_FALSE(r) << b.args[0];
    EXPECT_NE(r.error().message.find(b.says), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace tovrin::standin
