// What tovrin-cli says of a run and how it ends: the summary, the reasons, the exit status, and
// what it writes on a terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tovrin::cli {
namespace {

using test::FakePost;

class CliOutcomeTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()},
            {"TZ", "UTC"},
            {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}};
  }
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TOVRIN_CLI);
    return test::runProcess(args, env());
  }
  std::filesystem::path folder(const std::string& home) const {
    return home_.path() / "Desktop/tovrin/images" / home;
  }
  static bool hasTerminalControls(const std::string& text) {
    return text.find('\r') != std::string::npos || text.find('\x1b') != std::string::npos;
  }

  test::TempDir home_;
  test::ReportCollector collector_;
  test::FakeService service_;
};

TEST_F(CliOutcomeTest, TheExitStatusAndTheLinesTellHowTheRunWent) {
  struct Case {
    const char* name;
    std::vector<std::vector<FakePost>> pages;  // none: the home is unknown
    std::optional<std::size_t> failingPage;
    int pageStatus;
    int status;
    std::vector<std::string> lines;            // found in standard error, in this order
    std::optional<std::string> pageBody = {};  // of the failing page
  } cases[] = {
      {"all saved",
       {{{"p1"}, {"p2"}}},
       {},
       200,
       0,
       {"다운로드가 완료되었습니다. \n저장 2, 건너뜀 0, 실패 0 \n"}},
      {"a photo answered 500",
       {{{"p1"}, {"http500-a"}}},
       {},
       200,
       3,
       {"[http500-a] - 다운로드 완료 \n",
        "저장 1, 건너뜀 0, 실패 1 \n[http500-a] 서비스가 파일을 주지 않음 (HTTP 500)\n"}},
      {"a photo answered 404",
       {{{"http404-a"}}},
       {},
       200,
       3,
       {"저장 0, 건너뜀 0, 실패 1 \n[http404-a] 서비스가 파일을 주지 않음 (HTTP 404)\n"}},
      {"Flash", {{{"p1"}, {"f1", "swf"}}}, {}, 200, 0, {"저장 1, 건너뜀 1, 실패 0 \n"}},
      {"a later page answered 503",
       {{{"p1"}}, {{"p2"}}},
       1,
       503,
       3,
       {"게시물 목록이 중간에 끊겼습니다 (HTTP 503) \n", "다운로드를 시작합니다.. 총 1 posts \n",
        "저장 1, 건너뜀 0, 실패 0 \n"}},
      {"the first page answered 404",
       {},
       {},
       200,
       3,
       {"홈을 찾을 수 없습니다: h5 \n", "다운로드를 시작합니다.. 총 0 posts \n",
        "저장 0, 건너뜀 0, 실패 0 \n"}},
      {"the first page answered 403",
       {{{"p1"}}},
       0,
       403,
       3,
       {"게시물 목록을 받을 수 없습니다 (HTTP 403) \n", "저장 0, 건너뜀 0, 실패 0 \n"}},
      {"a later page in HTML",
       {{{"p1"}}, {{"p2"}}},
       1,
       200,
       3,
       {"게시물 목록이 중간에 끊겼습니다 (응답을 해석할 수 없습니다) \n",
        "다운로드를 시작합니다.. 총 1 posts \n", "[p1] - 다운로드 완료 \n",
        "저장 1, 건너뜀 0, 실패 0 \n"},
       "<html><body>busy</body></html>"},
      {"the first page in HTML",
       {{{"p1"}}},
       0,
       200,
       1,
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "응답을 해석할 수 없습니다 \n"},
       "<html><body>busy</body></html>"},
  };
  for (const auto& c : cases) {
    const std::string home = "h" + std::to_string(&c - cases);
    if (!c.pages.empty()) {
      service_.setPages(home, c.pages, c.failingPage, c.pageStatus, c.pageBody);
    }
    auto r = cli({home});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = r.err.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << r.err;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_FALSE(hasTerminalControls(r.err)) << c.name;
  }
}

// A "flaky" photo is answered 503 the first time, a "http503" one every time.
TEST_F(CliOutcomeTest, RetriesSaveWhatFailedOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string id;
    int status;
    std::size_t requests;  // of that photo
  } cases[] = {
      {{"--retries", "2"}, "flaky-a", 0, 2},
      {{}, "flaky-b", 3, 1},
      {{"--retries=0"}, "flaky-c", 3, 1},
      {{"--retries=1"}, "http503-d", 3, 2},
  };
  for (const auto& c : cases) {
    const std::string home = "r" + std::to_string(&c - cases);
    service_.setPosts(home, {{"p1"}, {c.id}});
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), TOVRIN_CLI);
    args.push_back(home);
    auto environment = env();
    environment["TOVRIN_TEST_RETRY_BASE_MS"] = "1";
    auto r = test::runProcess(args, environment);
    EXPECT_EQ(r.status, c.status) << c.id << "\n" << r.err;
    const auto seen = service_.mediaSeen();
    EXPECT_EQ(static_cast<std::size_t>(std::count(seen.begin(), seen.end(), c.id + ".png")),
              c.requests)
        << c.id;
    const bool saved = c.status == 0;
    EXPECT_EQ(std::filesystem::exists(folder(home) / (home + "-19700101-000000-" + c.id + ".png")),
              saved)
        << c.id;
    // A photo saved on a retry reads as one saved at once; only the last answer is told.
    EXPECT_EQ(r.err.find("HTTP 503") == std::string::npos, saved) << c.id << "\n" << r.err;
    // Each wait says so, between the post's start and its end (here of a millisecond or less:
    // "0초").
    const std::size_t waits = c.requests - 1;
    const std::size_t waitLine = r.err.find("[" + c.id + "] - 0초 후 다시 시도 (1번째) \n");
    EXPECT_EQ(waitLine != std::string::npos, waits > 0) << c.id << "\n" << r.err;
    if (waits > 0) {
      EXPECT_LT(r.err.find("[" + c.id + "] - 다운로드 시작"), waitLine) << r.err;
      EXPECT_LT(waitLine, r.err.find("[" + c.id + "] - 다운로드 완료")) << r.err;
    }
  }
}

TEST_F(CliOutcomeTest, AFolderThatCannotBeMadeSaysWhy) {
  std::filesystem::create_directories(home_.path() / "Desktop/tovrin");
  std::ofstream(home_.path() / "Desktop/tovrin/images") << "a file in the way";
  service_.setPosts("h", {{"p1"}});
  auto r = cli({"h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "폴더를 만들 수 없습니다: " + folder("h").string() + " (디스크 오류) \n");
  EXPECT_NE(r.out.find("Not a directory\n"), std::string::npos) << r.out;
}

// A folder whose file system keeps no locks (NFS without its lock manager), and so no unnamed
// files either, takes the photos, run after run, and is left without a temporary file.
TEST_F(CliOutcomeTest, AFolderWithoutLocksTakesThePhotos) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  auto environment = env();
  environment["LD_PRELOAD"] =
      std::string(TOVRIN_NO_TEMP_FILE_LOCKS) + " " + TOVRIN_NO_UNNAMED_FILES;
  environment["TOVRIN_TEST_FAULT_MARK"] = (home_.path() / "locks-refused").string();
  for (int run = 0; run < 2; ++run) {
    auto r = test::runProcess({TOVRIN_CLI, "h"}, environment);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("저장 2, 건너뜀 0, 실패 0 \n"), std::string::npos) << r.err;
    std::vector<std::string> media;
    for (const auto& e : std::filesystem::directory_iterator(folder("h"))) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part")) << name;
      if (name.ends_with(".png")) media.push_back(name);
    }
    std::sort(media.begin(), media.end());
    EXPECT_EQ(media,
              (std::vector<std::string>{"h-19700101-000000-p1.png", "h-19700101-000000-p2.png"}));
  }
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "locks-refused"));
}

// An incremental run in a folder that fails part-way through its listing goes on: the posts the
// catalogue knows are found by their own names, the others fetched again.
TEST_F(CliOutcomeTest, AnIncrementalRunInAFolderThatFailsPartwayGoesOn) {
  service_.setPosts("h", {{"p1"}, {"p2"}, {"p3"}});
  ASSERT_EQ(cli({"h"}).status, 0);
  std::filesystem::remove(folder("h") / "h-19700101-000000-p2.png");
  auto environment = env();
  environment["LD_PRELOAD"] = TOVRIN_FAILING_FOLDER_READ;
  environment["TOVRIN_TEST_FAILING_FOLDER"] = folder("h").string();
  environment["TOVRIN_TEST_FAULT_MARK"] = (home_.path() / "read-failed").string();
  auto r = test::runProcess({TOVRIN_CLI, "--skip-existing", "h"}, environment);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("저장 1, 건너뜀 2, 실패 0 \n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(folder("h") / "h-19700101-000000-p2.png"));
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "read-failed"));
}

TEST_F(CliOutcomeTest, AFullDiskStopsTheRunAndSaysSo) {
  std::filesystem::create_directories(folder("h"));
  test::ScratchMount disk(folder("h"), "256k");
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << disk.error();
  std::vector<FakePost> posts;
  for (int i = 1; i <= 40; ++i) posts.push_back({"kb64-" + std::to_string(i)});
  service_.setPosts("h", posts);

  auto r = cli({"h"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string stop = "디스크 공간이 부족하여 다운로드를 멈춥니다. \n";
  const std::size_t stopAt = r.err.find(stop);
  ASSERT_NE(stopAt, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(stop, stopAt + 1), std::string::npos) << "said once";
  const std::size_t doneAt = r.err.find("다운로드가 완료되었습니다. \n저장 ");
  EXPECT_GT(doneAt, stopAt) << r.err;
  EXPECT_NE(r.err.find("시도하지 않음: 디스크 공간 부족\n", doneAt), std::string::npos) << r.err;
  // No temporary file is left; the catalogue's own folder is the only hidden name.
  for (const auto& e : std::filesystem::directory_iterator(folder("h"))) {
    if (e.path().filename() == ".tovrin" && e.is_directory()) continue;
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// A service that goes away part-way: one line says so, the posts never tried are one line, and
// the run ends as incomplete; the catalogue keeps why they were not saved.
TEST_F(CliOutcomeTest, AServiceThatWentAwayStopsTheRunAndSaysSo) {
  std::vector<FakePost> posts;
  for (int i = 1; i <= 40; ++i) posts.push_back({"cut-" + std::to_string(i)});
  service_.setPosts("h", posts);

  auto r = cli({"h"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string stop = "서비스에 연결할 수 없어 멈춥니다 (네트워크 오류) \n";
  const std::size_t stopAt = r.err.find(stop);
  ASSERT_NE(stopAt, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(stop, stopAt + 1), std::string::npos) << "said once";
  const std::size_t doneAt =
      r.err.find("다운로드가 완료되었습니다. \n저장 0, 건너뜀 0, 실패 40 \n");
  ASSERT_GT(doneAt, stopAt) << r.err;
  const std::size_t untriedAt = r.err.find("시도하지 못한 게시물 ", doneAt);
  ASSERT_NE(untriedAt, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("개 \n")) << r.err;
  // A line for each post tried (at most the ten slots' and the nine under way), not for each post.
  EXPECT_LE(std::count(r.err.begin() + static_cast<std::ptrdiff_t>(doneAt), r.err.end(), '\n'),
            2 + 19 + 1)
      << r.err;
}

// A mistyped home ID leaves no folder behind; a folder that was there before, or that holds
// anything, stays.
TEST_F(CliOutcomeTest, AHomeTheServiceDoesNotKnowLeavesNoFolder) {
  auto typo = cli({"nosuchhome"});
  EXPECT_EQ(typo.status, 3) << typo.err;
  EXPECT_NE(typo.err.find("홈을 찾을 수 없습니다: nosuchhome \n"), std::string::npos) << typo.err;
  EXPECT_EQ(typo.err.find("게시물 목록을 받을 수 없습니다"), std::string::npos) << typo.err;
  EXPECT_FALSE(std::filesystem::exists(folder("nosuchhome")));
  EXPECT_TRUE(std::filesystem::exists(folder("nosuchhome").parent_path()));

  // One that was there before stays, empty or not.
  std::filesystem::create_directories(folder("existed"));
  std::filesystem::create_directories(folder("holds"));
  std::ofstream(folder("holds") / "notes.txt") << "mine";
  for (const char* kept : {"existed", "holds"}) {
    auto again = cli({kept});
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_TRUE(std::filesystem::exists(folder(kept))) << kept;
  }
  EXPECT_TRUE(std::filesystem::exists(folder("holds") / "notes.txt"));
}

// A folder that refuses writes stops the run at its first refused write, as a full disk does:
// one reason line, the summary, exit status 3; not a damaged-file line for every post.
TEST_F(CliOutcomeTest, AFolderThatRefusesWritesStopsTheRunAndSaysSo) {
  std::filesystem::create_directories(folder("h"));
  test::ScratchMount disk(folder("h"), "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << disk.error();
  ASSERT_TRUE(disk.makeReadOnly()) << disk.error();
  std::vector<FakePost> posts;
  for (int i = 1; i <= 83; ++i) posts.push_back({"p" + std::to_string(i)});
  service_.setPosts("h", posts);

  auto r = cli({"h"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string stop = "폴더에 쓸 수 없어 다운로드를 멈춥니다. (";
  const std::size_t stopAt = r.err.find(stop);
  ASSERT_NE(stopAt, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(읽기 전용 파일 시스템) \n", stopAt), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Read-only file system\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(stop, stopAt + 1), std::string::npos) << "said once";
  EXPECT_NE(r.err.find("다운로드가 완료되었습니다. \n저장 0, 건너뜀 0, 실패 83 \n", stopAt),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("시도하지 않음: 폴더에 쓸 수 없음\n"), std::string::npos) << r.err;
  // No more than the downloads under way when it stopped were started.
  std::size_t started = 0;
  for (auto at = r.err.find("- 다운로드 시작"); at != std::string::npos;
       at = r.err.find("- 다운로드 시작", at + 1)) {
    ++started;
  }
  EXPECT_LE(started, 10u) << r.err;
}

// Ctrl-C ends the run with what it had saved by then.
TEST_F(CliOutcomeTest, AnInterruptedRunSaysWhatItHadSaved) {
  service_.setPosts("h", {{"p1"}, {"stall-1"}});
  std::atomic<int> pid{0};
  auto run = std::async(std::launch::async, [&] {
    return test::runProcess({TOVRIN_CLI, "h"}, env(), "", std::chrono::seconds(60), &pid);
  });
  ASSERT_TRUE(service_.stalled().waitArrived(1));
  ASSERT_TRUE(test::waitUntil(
      [&] { return std::filesystem::exists(folder("h") / "h-19700101-000000-p1.png"); }));
  ASSERT_GT(pid.load(), 0);
  ::kill(pid.load(), SIGINT);
  auto r = run.get();
  EXPECT_EQ(r.status, 130) << r.err;
  const std::size_t soFar = r.err.find("중단됨: 저장 1, 건너뜀 0, 실패 0 \n");
  ASSERT_NE(soFar, std::string::npos) << r.err;
  EXPECT_LT(soFar, r.err.find("tovrin-cli: 중단되었습니다\n")) << r.err;
  EXPECT_EQ(r.err.find("다운로드가 완료되었습니다."), std::string::npos) << r.err;
}

TEST_F(CliOutcomeTest, OutputVersionAndSkipExisting) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  test::TempDir out;
  auto first = cli({"--output", out.path().string(), "h"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::exists(out.path() / "h/h-19700101-000000-p1.png"));
  EXPECT_FALSE(std::filesystem::exists(folder("h"))) << "only the folder asked for is used";

  std::filesystem::remove(out.path() / "h/h-19700101-000000-p2.png");
  const std::size_t before = service_.mediaRequests();
  auto second = cli({"--skip-existing", "--output=" + out.path().string(), "h"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("[p1] - 이미 받은 파일 \n"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("저장 1, 건너뜀 1, 실패 0 \n"), std::string::npos) << second.err;
  EXPECT_EQ(service_.mediaRequests(), before + 1);

  auto version = cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tovrin-cli 0.1\n");
  EXPECT_EQ(cli({"--output", "h"}).status, 2) << "the home ID is not a folder";
}

// On a terminal: a live status line at the bottom of standard error, and standard output
// without the JSON and "download..." lines unless asked for.
TEST_F(CliOutcomeTest, OnATerminalAStatusLineAndNoDiagnostics) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
  service_.setPosts("h", {{"p1"}, {"p2"}});
  for (bool verbose : {false, true}) {
    // script(1) runs the program on a pseudo-terminal and copies what it writes there.
    const std::string command =
        std::string("'") + TOVRIN_CLI + "'" + (verbose ? " --verbose" : "") + " h";
    auto r = test::runProcess({"script", "-qfec", command, "/dev/null"}, env());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\r\x1b[K"), std::string::npos) << "the status line is cleared";
    EXPECT_NE(r.out.find("/2 완료 · 실패 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("저장 2, 건너뜀 0, 실패 0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("{\"identity\":\"p1\"") != std::string::npos, verbose) << r.out;
    EXPECT_EQ(r.out.find("download... p1") != std::string::npos, verbose) << r.out;
  }
}

}  // namespace
}  // namespace tovrin::cli
