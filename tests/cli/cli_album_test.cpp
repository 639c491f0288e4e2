// The album through tovrin-cli, as a user opens it: a home of three years with every kind of
// post, each in its month and with what became of it, and photos that no decoder should trust.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "album/test_images.h"
#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Noon UTC on the 10th of a month.
std::int64_t noon(int year, int month) {
  // Zeroed first, so minutes and seconds are 0. tm_year counts from 1900 and tm_mon from 0:
  // noon(2021, 5) sets 121 and 4.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = 10;
  t.tm_hour = 12;
  // timegm reads the fields as UTC whatever TZ the test itself runs under. The result is in
  // milliseconds, which is why the posts below are moved by 3600000 for one hour.
  return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

class CliAlbumTest : public ::testing::Test {
 protected:
  // Runs the real program with the fixed options placed before the caller's. HOME and both
  // endpoints point into the fixture, and TZ=UTC fixes the stamps in file names and the month a
  // post falls in.
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), {TOVRIN_CLI, "--album", "--output", out().string()});
    return test::runProcess(args, {{"HOME", home_.path().string()},
                                   {"TZ", "UTC"},
                                   {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
                                   {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}});
  }
  fs::path out() const { return home_.path() / "out"; }
  fs::path folder() const { return out() / "h"; }
  // Binary, so that media can be compared byte for byte; a file that cannot be opened reads as
  // empty text.
  std::string read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The article of post `id` on the page `text`, or an empty text.
  static std::string article(const std::string& text, const std::string& id) {
    // The closing quotation mark after the ID keeps one ID from matching a longer one that begins
    // with it.
    const auto at = text.find("<article class=\"post\" id=\"post-" + id + "\"");
    if (at == std::string::npos) return {};
    return text.substr(at, text.find("</article>", at) - at);
  }
  // In nanoseconds, so that a rewrite within the same second can still show; -1 when the file is
  // not there.
  std::int64_t modified(const std::string& name) const {
    struct stat st {};
    if (::stat((folder() / name).c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }

  test::TempDir home_;
  test::ReportCollector collector_;
  test::FakeService service_;
};

// Three runs of one home: a full one, one after a post has left the list, and one with nothing
// new.
TEST_F(CliAlbumTest, ShowsEveryPostOfThreeYearsInItsMonthWithWhatBecameOfIt) {
  // The hour offsets give posts of one month a known order. The doubled backslashes in t2019 leave
  // JSON escapes for the service to send, so the title reaches the program as a real script tag.
  std::vector<test::FakePost> posts = {
      {"p2021", "photo", "봄 소풍", noon(2021, 5)},
      {"v2020", "video", "눈 오는 날", noon(2020, 11)},
      {"f2020", "swf", "옛날 플래시", noon(2020, 11) - 3600000},
      {"http404-e", "photo", "사라진 사진", noon(2020, 2)},
      {"t2019", "text", "\\u003cscript\\u003ealert(1)\\u003c/script\\u003e", noon(2019, 8)},
      {"gone", "photo", "지운 글", noon(2019, 8) - 3600000},
      {"p2019", "photo", "여름", noon(2019, 8) - 7200000},
  };
  // These three need real images, since the pages are expected to show their thumbnails.
  for (const char* id : {"p2021", "gone", "p2019"}) {
    service_.setMedia(std::string(id) + ".png", test::jpegImage(1024, 768));
  }
  service_.setPosts("h", posts);
  auto first = cli({"h"});
  EXPECT_EQ(first.status, 3) << first.err;  // the refused photo
  EXPECT_NE(first.err.find("앨범 페이지: " + (folder() / "index.html").string() + " \n"),
            std::string::npos)
      << first.err;

  // The next run no longer finds one post in the list: the album keeps it, marked.
  posts.erase(posts.begin() + 5);
  // Index 5 was "gone", so the service now lists six posts.
  service_.setPosts("h", posts);
  auto second = cli({"--skip-existing", "h"});
  // Still 3: the refused photo was never saved, so skipping existing files does not spare it
  // another refusal.
  EXPECT_EQ(second.status, 3) << second.err;

  const std::string index = read("index.html");
  // All seven posts count, the unlisted one too, but only saved media do: p2021, gone and p2019
  // make three photos, without http404-e.
  EXPECT_NE(index.find("게시물 7개 · 사진 3장 · 동영상 1개"), std::string::npos) << index;
  std::vector<std::size_t> at;
  for (const char* year : {"2021년", "2020년", "2019년"}) at.push_back(index.find(year));
  // npos is the largest value, so a rising order that ends below it proves that all three years
  // were found.
  EXPECT_TRUE(at[0] < at[1] && at[1] < at[2] && at[2] != std::string::npos) << index;
  std::vector<std::size_t> months;
  for (const char* month : {"2021-05", "2020-11", "2020-02", "2019-08"}) {
    months.push_back(index.find("href=\"album/" + std::string(month) + ".html\""));
  }
  EXPECT_TRUE(std::is_sorted(months.begin(), months.end()) && months.back() != std::string::npos)
      << index;

  const std::string may2021 = read("album/2021-05.html");
  // The thumbnail's name is the post ID, then the media file's name with .jpg for its extension.
  EXPECT_NE(article(may2021, "p2021").find("<img src=\"thumbs/p2021-h-20210510-120000-p2021.jpg\""),
            std::string::npos)
      << may2021;
  EXPECT_NE(article(may2021, "p2021").find("2021년 5월 10일 12:00"), std::string::npos);

  const std::string november = read("album/2020-11.html");
  EXPECT_NE(article(november, "v2020").find("<video controls preload=\"none\""), std::string::npos)
      << november;
  EXPECT_NE(article(november, "f2020").find("Flash 콘텐츠라 저장하지 않았습니다"),
            std::string::npos)
      << november;
  // f2020 was posted an hour before v2020, so it comes second.
  EXPECT_LT(november.find("post-v2020"), november.find("post-f2020"));

  EXPECT_NE(article(read("album/2020-02.html"), "http404-e")
                .find("저장하지 못했습니다: 서비스가 파일을 주지 않음 (HTTP 404)"),
            std::string::npos);

  const std::string august = read("album/2019-08.html");
  EXPECT_NE(article(august, "t2019").find("<h2>&lt;script&gt;alert(1)&lt;/script&gt;</h2>"),
            std::string::npos)
      << august;
  // Searched over the whole page, not just the article, so the title may not appear unescaped
  // anywhere else either.
  EXPECT_EQ(august.find("<script"), std::string::npos);
  EXPECT_NE(article(august, "gone").find("서비스의 목록에 더는 없는 게시물입니다"),
            std::string::npos)
      << august;
  // Leaving the list costs the post neither its file nor its thumbnail.
  EXPECT_NE(article(august, "gone").find("<img src=\"thumbs/gone-"), std::string::npos);
  EXPECT_NE(article(august, "p2019").find("<img src=\"thumbs/p2019-"), std::string::npos);
  // Posts of one month, newest first.
  EXPECT_LT(august.find("post-t2019"), august.find("post-gone"));
  EXPECT_LT(august.find("post-gone"), august.find("post-p2019"));

  // A run with nothing new leaves every month page as it was.
  const std::int64_t before = modified("album/2019-08.html");
  // The time to compare with is taken after the second run, because that run had to rewrite this
  // page to mark "gone".
  auto third = cli({"--skip-existing", "h"});
  EXPECT_EQ(third.status, 3) << third.err;
  // An unchanged time shows that the page was not written again, which equal contents alone would
  // not.
  EXPECT_EQ(modified("album/2019-08.html"), before);
  EXPECT_EQ(third.err.find("앨범 페이지를 만듭니다"), std::string::npos) << third.err;
}

TEST_F(CliAlbumTest, HostilePhotosAreSavedAsTheyCameAndShownAsAPlaceholder) {
  // One sound photo among three that give no picture: text that is no image, a JPEG cut short, and
  // a PNG of 30000 x 30000, or 900 million pixels to decode.
  const std::vector<std::pair<std::string, std::string>> photos = {
      {"good", test::jpegImage(2000, 1500)},
      {"html", "<html><script>alert(1)</script></html>"},
      {"cut", test::truncatedJpeg()},
      {"bomb", test::zeroPng(30000, 30000)},
  };
  std::vector<test::FakePost> posts;
  for (const auto& [id, bytes] : photos) {
    // All share one time, so they land on one month page and their file names differ only by ID.
    posts.push_back({id, "photo", id, noon(2022, 1)});
    service_.setMedia(id + ".png", bytes);
  }
  service_.setPosts("h", posts);
  auto run = cli({"h"});
  // A photo that cannot be shown is still a saved one, so the run ends with 0 and counts no
  // failure.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("저장 4, 건너뜀 0, 실패 0 \n"), std::string::npos) << run.err;
  const std::string page = read("album/2022-01.html");
  for (const auto& [id, bytes] : photos) {
    const std::string name = "h-20220110-120000-" + id + ".png";
    EXPECT_EQ(read(name), bytes) << id;
    const std::string shown = article(page, id);
    // Must stop here: an empty article has no placeholder either, and would pass the next check
    // for "good".
    ASSERT_FALSE(shown.empty()) << id;
    // Both sides are truth values: the placeholder is absent exactly when the photo is "good".
    EXPECT_EQ(shown.find("placeholder.svg") == std::string::npos, id == "good") << shown;
    // Month pages lie in album/, so "../" leads to the saved original, which is linked even under
    // a placeholder.
    EXPECT_NE(shown.find("href=\"../" + name + "\""), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace tovrin
