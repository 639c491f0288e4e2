#include "job/job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "support/capture.h"
#include "support/fake_service.h"
#include "support/gate.h"
#include "support/recording_analytics.h"
#include "support/temp_dir.h"

namespace tovrin::app {
namespace {

using namespace std::chrono_literals;

using test::RecordingAnalytics;

using test::FakePost;

// A service with one page of posts for home "h" and its media, counting the transfers that run
// at once.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    service_.onMedia([this](const std::string&) {
      int now = ++inFlight_;
      {
        std::lock_guard lock(mutex_);
        maxInFlight_ = std::max(maxInFlight_, now);
      }
      if (holdMedia_) tenAtOnce_.pass();
      --inFlight_;
    });
    ctx_.service.base = service_.base();
  }

  void TearDown() override { tenAtOnce_.open(); }

  std::string folder() const { return home_.path().string() + "/Desktop/tovrin/images/h"; }
  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a job on its own thread, as the click handler does.
  std::future<Status> startJob(const std::string& cookie = "") {
    return std::async(std::launch::async, [this, cookie] { return runBackup("h", cookie, ctx_); });
  }
  // Drains the GUI queue until the job has ended and everything it queued has run.
  Status finishJob(std::future<Status>& job) {
    bool ended = queue_.drainUntil([&] { return job.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(ended) << "the job did not end";
    queue_.drain();
    return job.get();
  }
  Status runJob(const std::string& cookie = "") {
    auto job = startJob(cookie);
    return finishJob(job);
  }
  std::vector<std::string> cookies() const { return service_.cookiesFor("h"); }
  void setPosts(std::vector<FakePost> posts) { service_.setPosts("h", std::move(posts)); }

  test::TempDir home_;
  test::RecordingQueue queue_;
  test::RecordingControls controls_;
  RecordingAnalytics reporter_;
  JobContext ctx_{reporter_, queue_, controls_, controls_, defaultServiceSettings(), {}};
  std::mutex mutex_;
  std::atomic<int> inFlight_{0};
  int maxInFlight_ = 0;
  std::atomic<bool> holdMedia_{false};
  test::Gate tenAtOnce_;       // where held transfers wait
  test::FakeService service_;  // last: stops first, while what its answers use still exists
};

TEST_F(JobTest, AHomeWithNothingToSaveCompletesAtOnce) {
  setPosts({{"t1", "text"}});
  test::StdoutCapture out;
  Status result = runJob();
  out.finish();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(controls_.events,
            (std::vector<std::string>{"log:다운로드를 시작합니다.. 총 0 posts \n",
                                      "button:다운로드 시작", "button:enable",
                                      "log:다운로드가 완료되었습니다. \n"}));
  EXPECT_EQ(reporter_.events(), (std::vector<std::string>{"download,total,0", "download,complete,"}));
  EXPECT_TRUE(service_.mediaSeen().empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  // Two pages (the second one empty), both with the bare cookie name.
  EXPECT_EQ(cookies(), (std::vector<std::string>{"cookieinfouser=", "cookieinfouser="}));
}

TEST_F(JobTest, AnUnreadableListOnlySaysSoAndReturnsToIdle) {
  service_.setListBody("<html>maintenance</html>");
  test::StdoutCapture out;
  Status result = runJob("C");
  out.finish();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(controls_.events,
            (std::vector<std::string>{"log:미니홈피 사진첩을 읽을 수 없습니다. \n",
                                      "button:다운로드 시작", "button:enable"}));
  EXPECT_TRUE(reporter_.events().empty());
  EXPECT_EQ(cookies(), std::vector<std::string>{"cookieinfouser=C"});
}

TEST_F(JobTest, AFolderThatCannotBeMadeOnlyReturnsToIdle) {
  std::filesystem::create_directories(home_.path() / "Desktop/tovrin");
  std::ofstream(home_.path() / "Desktop/tovrin/images") << "a file in the way";
  EXPECT_FALSE(runJob().ok());
  EXPECT_EQ(controls_.events, (std::vector<std::string>{"button:다운로드 시작", "button:enable"}));
  EXPECT_TRUE(cookies().empty());
}

TEST_F(JobTest, NeverMoreThanTenDownloadsAtOnce) {
  std::vector<FakePost> posts;
  for (int i = 1; i <= 12; ++i) posts.push_back({"p" + std::to_string(i), "photo"});
  setPosts(posts);
  holdMedia_ = true;
  test::StdoutCapture out;
  auto job = startJob();
  // Ten transfers arrive and are held; while they are, no eleventh may begin.
  // (EXPECT, not ASSERT: the gate must open whatever happens, or the job never ends.)
  EXPECT_TRUE(tenAtOnce_.waitUntil([](std::size_t, std::size_t held) { return held == 10; }))
      << tenAtOnce_.held() << " held";
  EXPECT_FALSE(tenAtOnce_.waitArrived(11, 1s)) << "an eleventh transfer began";
  tenAtOnce_.open();
  Status result = finishJob(job);
  out.finish();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(maxInFlight_, 10);
  int open = 0, most = 0, finished = 0;
  for (const auto& line : controls_.logLines()) {
    if (line.find("다운로드 시작") != std::string::npos) most = std::max(most, ++open);
    if (line.find("다운로드 완료 \n") != std::string::npos) --open, ++finished;
  }
  EXPECT_EQ(most, 10);
  EXPECT_EQ(finished, 12);
  EXPECT_EQ(filesInFolder().size(), 12u);
  // The end of the run comes after every post's last line.
  auto lines = controls_.logLines();
  EXPECT_EQ(lines.back(), "다운로드가 완료되었습니다. \n");
  EXPECT_EQ(reporter_.events().back(), "download,complete,");
}

TEST_F(JobTest, EachPostGetsItsLinesWhateverTheOutcome) {
  setPosts({{"ok", "photo"},
            {"flash", "swf"},
            {"vid", "video"},
            {"badvid", "video"},
            {"cutphoto", "photo"}});
  test::StdoutCapture out;
  Status result = runJob("C");
  std::string stdoutText = out.finish();
  ASSERT_TRUE(result.ok()) << result.error().message;

  auto lines = controls_.logLines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* id : {"ok", "flash", "vid", "badvid", "cutphoto"}) {
    EXPECT_TRUE(has("[" + std::string(id) + "] - 다운로드 시작 \n")) << id;
    EXPECT_TRUE(has("[" + std::string(id) + "] - 다운로드 완료 \n")) << id;
  }
  EXPECT_TRUE(has("[badvid] - 손상된 파일  ㅠ_ㅠ \n"));   // two spaces for a video
  EXPECT_TRUE(has("[cutphoto] - 손상된 파일 ㅠ_ㅠ \n"));  // one for a photo
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("손상된") != std::string::npos; }),
            2);
  EXPECT_NE(stdoutText.find("no video address"), std::string::npos) << stdoutText;
  EXPECT_NE(stdoutText.find("/media/cutphoto.png"), std::string::npos) << stdoutText;
  auto events = reporter_.events();
  for (const char* e : {"download,photo,flash", "download,photo,ok", "download,video,vid",
                        "download,video,badvid", "download,photo,cutphoto"}) {
    EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e;
  }
  EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"h-19700101-000000-ok.png",
                                                       "h-19700101-000000-vid.mp4"}));
  EXPECT_EQ(test::readFile(folder() + "/h-19700101-000000-ok.png"), "bytes of ok.png");
}

TEST_F(JobTest, AStopEndsTheRunPromptlyAndLeavesNoPartialFile) {
  setPosts({{"p1", "photo"}, {"p2", "photo"}, {"p3", "photo"}});
  service_.stallAllMedia();
  std::stop_source stop;
  ctx_.stop = stop.get_token();
  test::StdoutCapture out;
  auto job = startJob();
  ASSERT_TRUE(service_.stalled().waitArrived(3, 10s));
  stop.request_stop();
  // The stall guard is a minute: only the stop can end the job within this deadline.
  auto ended = job.wait_for(10s);
  out.finish();
  ASSERT_EQ(ended, std::future_status::ready);
  EXPECT_FALSE(job.get().ok());
  queue_.drain();
  auto lines = controls_.logLines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("완료") != std::string::npos || l.find("손상된") != std::string::npos;
  }));
  EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(JobTest, AStalledDownloadFailsAloneWhileTheOthersGoOn) {
  ctx_.service.http.stallTimeout = 1s;
  std::vector<FakePost> posts{{"stalled", "photo"}};
  for (int i = 1; i <= 12; ++i) posts.push_back({"p" + std::to_string(i), "photo"});
  setPosts(posts);
  test::StdoutCapture out;
  Status result = runJob();
  out.finish();
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto lines = controls_.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[stalled] - 손상된 파일 ㅠ_ㅠ \n"), lines.end());
  EXPECT_EQ(filesInFolder().size(), 12u);
  EXPECT_EQ(lines.back(), "다운로드가 완료되었습니다. \n");
}

TEST_F(JobTest, ACookieWithALineBreakNeverReachesTheService) {
  setPosts({{"p1", "photo"}});
  test::StdoutCapture out;
  Status result = runJob("abc\r\nX-Injected: 1");
  out.finish();
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(cookies().empty());
  EXPECT_EQ(controls_.logLines(), std::vector<std::string>{"미니홈피 사진첩을 읽을 수 없습니다. \n"});
}

TEST(Workspace, IsOneFolderPerHomeUnderTheDesktop) {
  test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  const std::string images = home.path().string() + "/Desktop/tovrin/images/";
  struct Case {
    const char* homeID;
    const char* folder;
  } cases[] = {
      {"abc", "abc"},     {"a/b", "a_b"},       {"../../x", ".._.._x"},
      {"..", "__"},       {".", "_"},           {"a b", "a b"},
      {"홈", "홈"},
  };
  for (const auto& c : cases) EXPECT_EQ(homeFolder(c.homeID), images + c.folder) << c.homeID;
}

TEST(Workspace, FallsBackToThePasswordDatabase) {
  for (const char* value : {"", "<unset>"}) {
    if (std::string(value) == "<unset>") {
      unsetenv("HOME");
    } else {
      setenv("HOME", value, 1);
    }
    std::string folder = homeFolder("h");
    EXPECT_EQ(folder.rfind("/", 0), 0u) << folder;
    EXPECT_TRUE(folder.ends_with("/Desktop/tovrin/images/h")) << folder;
    EXPECT_NE(folder, "/Desktop/tovrin/images/h");
  }
}

TEST(Workspace, StopsTheProgramWhenThereIsNoHomeDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user the password database lacks";
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        if (setuid(54321) != 0) std::_Exit(99);  // a user with no passwd entry
        (void)homeFolder("h");
      },
      ::testing::ExitedWithCode(1), "cannot find the current user's home directory");
}

}  // namespace
}  // namespace tovrin::app
