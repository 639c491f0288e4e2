// Every line tovrin-cli writes on standard error is in the user's words when a run goes wrong:
// the raw text of an error (curl's, the system's) goes to standard output beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"

namespace tovrin::cli {
namespace {

using test::FakePost;

// What is left of a line of standard error once what is not the program's words is taken out:
// the service's post type and media type of a listed post, bracketed post IDs, paths, file
// names, addresses, option names, quoted values and the program's fixed names and words. Any
// run of two Latin letters left over is English text.
std::string withoutNamesAndPaths(const std::string& line) {
  // Takes the type fields off a listed post: "[p1] summary - image - " goes whole, as neither word
  // is among those kNotWords knows. It needs two fields that each end in " - ", so "[p1]
  // h-19700101-000000-p1.png - 없는 파일" does not match and is left to kNotWords.
  static const std::regex kListed(R"(^\[[^\]]*\] \S+ - \S+ - )");
  // A slash begins a path only at the start of the line, after a blank or after "(", and the path
  // ends at the next blank. The fixed words match whole and in this case only: "posts" is taken
  // out, "post" would count as English.
  static const std::regex kNotWords(
      R"(\[[^\]]*\]|"[^"]*"|(^|\s|\()/\S*|https?://\S*|--[a-z][a-z-]*(=\S*)?|tovrin-cli|)"
      R"([\w-]+\.[A-Za-z0-9]+\b|\b(posts|files|Extension|Grumvale|HTTP|Flash|Tovrin|ID)\b)");
  // kListed goes first because it is anchored to the bracketed ID, which kNotWords removes. Each
  // match becomes a space, not nothing, so that single letters on either side of it cannot join
  // into a run of two.
  return std::regex_replace(std::regex_replace(line, kListed, " "), kNotWords, " ");
}

// Judges each line by what the filter leaves, but returns it as it was written, so that a failed
// comparison shows the real message.
std::vector<std::string> englishLines(const std::string& err) {
  static const std::regex kTwoLetters("[A-Za-z]{2}");
  std::vector<std::string> english;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    // On a last line without a line feed, end is npos and the count is huge; substr stops at the
    // end of the text.
    const std::string line = err.substr(start, end - start);
    if (std::regex_search(withoutNamesAndPaths(line), kTwoLetters)) english.push_back(line);
    // Must come before the step below: npos + 1 wraps to 0 and the loop would begin again at the
    // first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return english;
}

// The members are public because the set-up functions in the table reach them through a
// CliWordsTest&. The body of a TEST_F belongs to a derived class, which could not use protected
// members that way.
class CliWordsTest : public ::testing::Test {
 public:
  // HOME keeps what a run saves inside the temporary folder, and TZ is fixed because a case below
  // names saved files by date and time. The base is the caller's choice, so one home can be used
  // with the answering service or the refusing port.
  std::map<std::string, std::string> env(const std::string& base) const {
    return {{"HOME", home_.path().string()},
            {"TZ", "UTC"},
            {"TOVRIN_TEST_SERVICE_BASE", base},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}};
  }
  // The arguments are taken by value: putting the program in front leaves the caller's table as it
  // was.
  test::ProcessResult cli(std::vector<std::string> args, const std::string& base) {
    args.insert(args.begin(), TOVRIN_CLI);
    return test::runProcess(args, env(base));
  }
  std::filesystem::path folder(const std::string& home) const {
    return home_.path() / "Desktop/tovrin/images" / home;
  }

  test::TempDir home_;
  test::ReportCollector collector_;
  test::FakeService service_;
  test::RefusingPort closed_;
};

// The filter itself: English is found, the program's own names and the values are not.
TEST(CliWords, EnglishIsFoundOnceNamesAndPathsAreTakenOut) {
  EXPECT_EQ(englishLines("[p1] 네트워크 오류\n폴더를 만들 수 없습니다: /a/b (권한 없음) \n"
                         "[p1] summary - image - 데이터 수집중 \n"
                         "[p1] h-19700101-000000-p1.png - 없는 파일 \n"
                         "다운로드를 시작합니다.. 총 3 posts \n"
                         "tovrin-cli: 알 수 없는 옵션입니다: --loud\n"
                         "[http404-a] 서비스가 파일을 주지 않음 (HTTP 404)\n"),
            std::vector<std::string>{});
  // A line partly in Korean still counts when English is left in it, while "HTTP 500" leaves only
  // digits.
  EXPECT_EQ(englishLines("[p1] HTTP 500\n[p2] not tried: the disk is full\n"
                         "연결할 수 없습니다 (Couldn't connect to server) \n"),
            (std::vector<std::string>{"[p2] not tried: the disk is full",
                                      "연결할 수 없습니다 (Couldn't connect to server) "}));
}

TEST_F(CliWordsTest, AFailingRunSaysEveryLineInKoreanAndTheRawTextOnStandardOutput) {
  const std::string cookieMissing = (home_.path() / "no-cookie").string();
  const struct Case {
    const char* name;
    // Called after the previous case's Desktop is gone and before the program starts.
    std::function<void(CliWordsTest&)> setUp;
    std::vector<std::string> args;
    bool refusingService;
    int status;
    // Each is searched for as a piece of the output, so it may stop early, as the folder message
    // does before its path.
    std::vector<std::string> said;  // on standard error, in order
    std::string raw;                // on standard output; empty: none expected
  } cases[] = {
      {"the service refuses connections",
       [](CliWordsTest&) {},
       {"h"},
       true,
       1,
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "연결할 수 없습니다 \n"},
       "Couldn't connect to server"},
      {"media answered 404 and 500",
       [](CliWordsTest& t) {
         t.service_.setPosts("h", {{"http404-a"}, {"http500-b"}, {"p1"}});
       },
       {"h"},
       false,
       3,
       {"[http404-a] 서비스가 파일을 주지 않음 (HTTP 404)\n",
        "[http500-b] 서비스가 파일을 주지 않음 (HTTP 500)\n"},
       ""},
      {"a photo cut short",
       [](CliWordsTest& t) { t.service_.setPosts("h", {{"cut-a"}}); },
       {"h"},
       false,
       3,
       {"[cut-a] - 손상된 파일 ㅠ_ㅠ \n", "[cut-a] 네트워크 오류\n"},
       "GET "},
      {"a folder that cannot be written",
       [](CliWordsTest& t) {
         std::filesystem::create_directories(t.home_.path() / "Desktop/tovrin");
         // A regular file stands where a folder is needed, so creating one beneath it fails
         // whatever the user's rights, even for root.
         std::ofstream(t.home_.path() / "Desktop/tovrin/images") << "in the way";
         t.service_.setPosts("h", {{"p1"}});
       },
       {"h"},
       false,
       1,
       {"폴더를 만들 수 없습니다: "},
       "Not a directory"},
      {"a bad argument",
       [](CliWordsTest&) {},
       {"--loud", "h"},
       false,
       2,
       {"tovrin-cli: 알 수 없는 옵션입니다: --loud\n",
        "자세한 사용법은 'tovrin-cli --help'를 보세요.\n"},
       ""},
      {"a cookie file that cannot be read",
       [](CliWordsTest&) {},
       {"--cookie-file", cookieMissing, "h"},
       false,
       2,
       {"tovrin-cli: 쿠키 파일을 읽을 수 없습니다: " + cookieMissing + " (파일이나 폴더가 없음)\n"},
       "No such file or directory"},
      {"a list page that fails",
       [](CliWordsTest& t) {
         // The second page's body is HTML, so it is the decoding that fails. The post of the first
         // page is still saved, which makes the status 3 and not 1.
         t.service_.setPages("h", {{{"p1"}}, {{"p2"}}}, 1, 200, "<html><body>busy</body></html>");
       },
       {"h"},
       false,
       3,
       {"게시물 목록이 중간에 끊겼습니다 (응답을 해석할 수 없습니다) \n",
        "저장 1, 건너뜀 0, 실패 0 \n"},
       "cannot decode the post list"},
      {"a check that finds a damaged and a missing file",
       [](CliWordsTest& t) {
         t.service_.setPosts("h", {{"p1"}, {"p2"}});
         // A complete first run gives --verify something to compare with. One file is then removed
         // and the other overwritten, hence 온전 0, 없음 1, 바뀜 1.
         ASSERT_EQ(t.cli({"h"}, t.service_.base()).status, 0);
         std::filesystem::remove(t.folder("h") / "h-19700101-000000-p1.png");
         std::ofstream(t.folder("h") / "h-19700101-000000-p2.png") << "not the photo";
       },
       {"--verify", "h"},
       false,
       3,
       {"[p1] h-19700101-000000-p1.png - 없는 파일 \n",
        "[p2] h-19700101-000000-p2.png - 바뀐 파일 \n", "온전 0, 없음 1, 바뀜 1 \n"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one home. Without this, the file left in place of the images folder would
    // make later cases fail too.
    std::filesystem::remove_all(home_.path() / "Desktop");
    c.setUp(*this);
    const auto r = cli(c.args, c.refusingService ? closed_.base() : service_.base());
    EXPECT_EQ(r.status, c.status) << r.err;
    std::size_t at = 0;
    for (const std::string& line : c.said) {
      // Searching on from the last match is what checks the order. The position is not moved past
      // the match, so two equal lines in a row would both be met by one.
      at = r.err.find(line, at);
      ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << r.err;
    }
    // Covers all of standard error, including lines the case does not list.
    EXPECT_EQ(englishLines(r.err), std::vector<std::string>{}) << r.err;
    if (!c.raw.empty()) {
      EXPECT_NE(r.out.find(c.raw), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace tovrin::cli
