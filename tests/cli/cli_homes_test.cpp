// tovrin-cli over several homes in one run, and its dry run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin::cli {
namespace {

using test::FakePost;

class CliHomesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.setPosts("a", {{"a1"}, {"a2"}});
    service_.setPosts("b", {{"b1"}});
    service_.setPosts("c", {{"c1"}, {"c2"}, {"c3"}});
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()},
            {"TZ", "UTC"},
            {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()},
            {"DO_NOT_TRACK", ""}};
  }
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TOVRIN_CLI);
    return test::runProcess(args, env());
  }
  std::filesystem::path folder(const std::string& home) const {
    return home_.path() / "Desktop/tovrin/images" / home;
  }
  std::filesystem::path file(const std::string& home, const std::string& id) const {
    return folder(home) / (home + "-19700101-000000-" + id + ".png");
  }
  std::size_t reportsOf(const std::string& summary) const {
    const auto all = collector_.summaries();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), summary));
  }
  // Every file under the folder, the catalogue's among them, with its size and time; but for
  // the time of the catalogue's log index, which SQLite updates for any reader.
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> snapshot(
      const std::string& home) const {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder(home))) {
      const bool index = e.path().filename() == "catalog.sqlite-shm";
      files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0,
                                  index ? std::filesystem::file_time_type() : e.last_write_time()};
    }
    return files;
  }

  test::TempDir home_;
  test::ReportCollector collector_;
  test::FakeService service_;
};

// Each home into its own folder, with its own catalogue and summary, one login for them all, one
// page view for the program, and a line for the whole run.
TEST_F(CliHomesTest, SeveralHomesAreSavedOneAfterAnother) {
  std::ofstream(home_.path() / "cookie") << "SECRET\n";
  auto r = cli({"--cookie-file", (home_.path() / "cookie").string(), "a", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [home, id] : {std::pair{"a", "a1"}, {"a", "a2"}, {"b", "b1"}}) {
    EXPECT_EQ(test::readFile(file(home, id)), "bytes of " + std::string(id) + ".png");
  }
  EXPECT_TRUE(std::filesystem::exists(folder("a") / ".tovrin/catalog.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(folder("b") / ".tovrin/catalog.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(folder("a") / "b-19700101-000000-b1.png"));
  for (const char* home : {"a", "b"}) {
    const auto cookies = service_.cookiesFor(home);
    ASSERT_FALSE(cookies.empty()) << home;
    for (const std::string& cookie : cookies) EXPECT_EQ(cookie, "cookieinfouser=SECRET") << home;
  }
  const std::size_t first = r.err.find("다운로드가 완료되었습니다. \n저장 2, 건너뜀 0, 실패 0 \n");
  const std::size_t second =
      r.err.find("다운로드가 완료되었습니다. \n저장 1, 건너뜀 0, 실패 0 \n", first);
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("저장 1, 건너뜀 0, 실패 0 \n홈 2곳: 저장 3, 건너뜀 0, 실패 0 \n"))
      << r.err;
  EXPECT_EQ(reportsOf("pageview"), 1u);
  EXPECT_EQ(reportsOf("download/complete/"), 2u);
}

// A home that fails does not stop the next; the status is the worst of the homes', a home not
// backed up at all (1) before one not found (3), as the run of each alone would end.
TEST_F(CliHomesTest, AHomeThatFailsDoesNotStopTheNext) {
  service_.setPages("broken", {{{"x1"}}}, 0, 200, "<html>busy</html>");
  struct Case {
    const char* name;
    std::vector<std::string> homes;
    int status;
    std::string whole;
  } cases[] = {
      {"one not found", {"a", "missing", "b"}, 3, "홈 3곳: 저장 3, 건너뜀 0, 실패 0 \n"},
      {"one unreadable, one not found",
       {"a", "broken", "missing", "c"},
       1,
       "홈 4곳: 저장 5, 건너뜀 0, 실패 0 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.path() / "Desktop");
    auto r = cli(c.homes);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("홈을 찾을 수 없습니다: missing \n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.whole)) << r.err;
    EXPECT_TRUE(std::filesystem::exists(file("a", "a2")));
    EXPECT_TRUE(std::filesystem::exists(file(c.homes.back(), c.homes.back() + "1")));
  }
}

// A home given twice is saved once; a run of one home writes what it always has, and no line for
// the whole run.
TEST_F(CliHomesTest, DuplicatesRunOnceAndOneHomeWritesWhatItAlwaysHas) {
  auto twice = cli({"b", "a", "b", "a"});
  ASSERT_EQ(twice.status, 0) << twice.err;
  const auto media = service_.mediaSeen();
  EXPECT_EQ(std::count(media.begin(), media.end(), "a1.png"), 1) << twice.err;
  EXPECT_EQ(std::count(media.begin(), media.end(), "b1.png"), 1) << twice.err;
  EXPECT_LT(twice.err.find("[b1] - 다운로드 완료"), twice.err.find("[a1] - 다운로드 완료"));
  EXPECT_TRUE(twice.err.ends_with("홈 2곳: 저장 3, 건너뜀 0, 실패 0 \n")) << twice.err;

  std::filesystem::remove_all(folder("b"));
  auto one = cli({"b"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err,
            "[b1] summary - image - 데이터 수집중 \n"
            "로그인하지 않아 비공개 게시물은 받지 않습니다. \n"
            "다운로드를 시작합니다.. 총 1 posts \n"
            "[b1] - 다운로드 시작 \n"
            "[b1] - 다운로드 완료 \n"
            "다운로드가 완료되었습니다. \n"
            "저장 1, 건너뜀 0, 실패 0 \n");
}

// Ctrl-C stops the home under way in order and starts no further one.
TEST_F(CliHomesTest, AnInterruptStartsNoFurtherHome) {
  service_.setPosts("s", {{"a9"}, {"stall-1"}});
  std::atomic<int> pid{0};
  auto run = std::async(std::launch::async, [&] {
    return test::runProcess({TOVRIN_CLI, "s", "b"}, env(), "", std::chrono::seconds(60), &pid);
  });
  ASSERT_TRUE(service_.stalled().waitArrived(1));
  ASSERT_GT(pid.load(), 0);
  ::kill(pid.load(), SIGINT);
  auto r = run.get();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_TRUE(r.err.ends_with("tovrin-cli: 중단되었습니다\n")) << r.err;
  EXPECT_EQ(r.err.find("tovrin-cli: 중단되었습니다\n"),
            r.err.rfind("tovrin-cli: 중단되었습니다\n"));
  EXPECT_EQ(r.err.find("홈 2곳"), std::string::npos) << r.err;
  EXPECT_TRUE(service_.cookiesFor("b").empty());
  EXPECT_FALSE(std::filesystem::exists(folder("b")));
}

// --verify checks each home; the status is the worst of theirs.
TEST_F(CliHomesTest, VerifyChecksEveryHome) {
  ASSERT_EQ(cli({"a", "c"}).status, 0);
  auto whole = cli({"--verify", "a", "c"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.err.find("온전 2, 없음 0, 바뀜 0 \n"), std::string::npos) << whole.err;
  EXPECT_NE(whole.err.find("온전 3, 없음 0, 바뀜 0 \n"), std::string::npos) << whole.err;

  std::filesystem::remove(file("a", "a1"));
  auto missing = cli({"--verify", "a", "c", "never"});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_NE(missing.err.find("온전 1, 없음 1, 바뀜 0 \n"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("온전 3, 없음 0, 바뀜 0 \n"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("이 홈은 아직 백업한 적이 없습니다. \n"), std::string::npos)
      << missing.err;
  EXPECT_EQ(cli({"--verify", "c", "a"}).status, 3);
}

// A dry run lists the posts and says what a run would do with each, fetching, making and writing
// nothing, and sending no report.
TEST_F(CliHomesTest, ADryRunSaysWhatARunWouldDo) {
  auto fresh = cli({"--dry-run", "a"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_NE(fresh.err.find("[a1] - 새 게시물 \n[a2] - 새 게시물 \n"
                           "받을 게시물 2개 (새 2, 바뀜 0), 이미 받은 게시물 0개 \n"),
            std::string::npos)
      << fresh.err;
  EXPECT_EQ(std::count(fresh.out.begin(), fresh.out.end(), '\n'), 2) << fresh.out;
  EXPECT_NE(fresh.out.find(R"({"identity":"a1")"), std::string::npos) << fresh.out;
  EXPECT_FALSE(std::filesystem::exists(folder("a")));
  EXPECT_FALSE(std::filesystem::exists(folder("a").parent_path()));
  EXPECT_EQ(service_.mediaRequests(), 0u);
  EXPECT_EQ(service_.cookiesFor("a").size(), 2u) << "the list's page and the empty one after it";
  EXPECT_TRUE(collector_.reports().empty());

  ASSERT_EQ(cli({"a"}).status, 0);
  const std::size_t fetched = service_.mediaRequests();
  const auto before = snapshot("a");
  auto saved = cli({"--dry-run", "a"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.err.find("[a1] - 이미 받은 파일 \n[a2] - 이미 받은 파일 \n"
                           "받을 게시물 0개 (새 0, 바뀜 0), 이미 받은 게시물 2개 \n"),
            std::string::npos)
      << saved.err;
  EXPECT_EQ(snapshot("a"), before) << "nothing of the folder or its catalogue changes";
  EXPECT_EQ(service_.mediaRequests(), fetched);
}

// A file deleted from the folder, or a photo the service now has at another address, makes its
// post changed; a post never saved is new; a Flash post, which no run fetches, is neither.
TEST_F(CliHomesTest, ADryRunTellsChangedPostsFromNewOnes) {
  ASSERT_EQ(cli({"c"}).status, 0);
  std::filesystem::remove(file("c", "c1"));
  service_.setPosts(
      "c",
      {{"c1"}, {.id = "c2", .photo = "edited.png"}, {"c3"}, {"c4"}, {.id = "f1", .kind = "swf"}});
  auto r = cli({"--dry-run", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[c1] - 바뀐 게시물 \n[c2] - 바뀐 게시물 \n[c3] - 이미 받은 파일 \n"
                       "[c4] - 새 게시물 \n[f1] - Flash 콘텐츠라 받지 않음 \n"
                       "받을 게시물 3개 (새 1, 바뀜 2), 이미 받은 게시물 1개, Flash 게시물 1개 \n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(file("c", "c1")));
}

// A dry run that cannot read the list ends with 1, as a run would; one of a home the service does
// not know too, having nothing to go by.
TEST_F(CliHomesTest, ADryRunWithoutAListEndsWithOne) {
  auto missing = cli({"--dry-run", "missing", "a"});
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_NE(missing.err.find("홈을 찾을 수 없습니다: missing \n"), std::string::npos);
  EXPECT_NE(missing.err.find("받을 게시물 2개 (새 2, 바뀜 0)"), std::string::npos);

  service_.setListBody("<html>busy</html>");
  auto r = cli({"--dry-run", "a"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("미니홈피 사진첩을 읽을 수 없습니다. \n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("받을 게시물"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder("a")));
}

}  // namespace
}  // namespace tovrin::cli
