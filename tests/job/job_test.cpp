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
#include "support/recording_analytics.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin::app {
namespace {

using namespace std::chrono_literals;

using test::RecordingAnalytics;

struct FakePost {
  std::string id;
  std::string kind;  // "photo", "video", "text", "swf"
};

// A service with one page of posts for home "h", its media, and counters of what it saw.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    auto& r = server_.routes();
    r.Get("/home/h/posts", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        cookies_.push_back(req.get_header_value("Cookie"));
      }
      if (pageBody_) return res.set_content(*pageBody_, "text/html");
      if (req.has_param("lastid")) return res.set_content(R"({"postList":[]})", "application/json");
      std::string list;
      for (const auto& p : posts_) {
        std::string summary =
            p.kind == "video" ? R"({"type":"media","media_type":"video/nate"})"
            : p.kind == "text" ? R"({"type":"summary","media_type":"text"})"
                               : R"({"type":"summary","media_type":"image","image":")" +
                                     server_.base() + "/media/" + p.id +
                                     (p.kind == "swf" ? ".swf" : ".png") + "\"}";
        list += (list.empty() ? "" : ",") + std::string(R"({"identity":")") + p.id +
                R"(","homeId":"h","createdDate":0,"summaryModel":)" + summary + "}";
      }
      res.set_content(R"({"lastdate":1,"postList":[)" + list + "]}", "application/json");
    });
    r.Get(R"(/home/h/post/([^/]+)/layer)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string id = req.matches[1];
      if (id.rfind("bad", 0) == 0) return res.set_content("<html>no video</html>", "text/html");
      res.set_content("var playData_HURL = \"" + server_.base() + "/media/" + id + ".mp4\";",
                      "text/html");
    });
    r.Get(R"(/media/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      int now = ++inFlight_;
      {
        std::unique_lock lock(mutex_);
        maxInFlight_ = std::max(maxInFlight_, now);
        mediaSeen_.push_back(req.matches[1]);
        gate_.notify_all();
        // Hold each request until ten are in flight at once (or a while passes), so that a
        // job running more than ten at a time would be seen doing it.
        if (holdMedia_) gate_.wait_for(lock, 3s, [&] { return inFlight_ >= 10 || released_; });
        bool stall = stallMedia_ || std::string(req.matches[1]).rfind("stall", 0) == 0;
        if (stall) gate_.wait_for(lock, 30s, [&] { return released_; });
      }
      --inFlight_;
      if (std::string(req.matches[1]).rfind("cut", 0) == 0) {
        return test::cutShort(res, "0123456789", "image/png");
      }
      res.set_content("bytes of " + std::string(req.matches[1]), "application/octet-stream");
    });
    server_.start();
    ctx_.service.base = server_.base();
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    gate_.notify_all();
    server_.stop();
  }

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

  // Runs a job on its own thread, as the click handler does, and drains the GUI queue until
  // the job has ended and everything it queued has run.
  Status runJob(const std::string& cookie = "") {
    auto job = std::async(std::launch::async, [&] { return runBackup("h", cookie, ctx_); });
    bool ended = queue_.drainUntil([&] { return job.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(ended) << "the job did not end";
    queue_.drain();
    return job.get();
  }

  test::TempDir home_;
  test::TestServer server_;
  test::RecordingQueue queue_;
  test::RecordingControls controls_;
  RecordingAnalytics reporter_;
  JobContext ctx_{reporter_, queue_, controls_, controls_, defaultServiceSettings(), {}};
  std::vector<FakePost> posts_;
  std::optional<std::string> pageBody_;
  std::mutex mutex_;
  std::condition_variable gate_;
  std::vector<std::string> cookies_;
  std::vector<std::string> mediaSeen_;
  std::atomic<int> inFlight_{0};
  int maxInFlight_ = 0;
  bool holdMedia_ = false;
  bool stallMedia_ = false;
  bool released_ = false;
};

TEST_F(JobTest, AHomeWithNothingToSaveCompletesAtOnce) {
  posts_ = {{"t1", "text"}};
  test::StdoutCapture out;
  Status result = runJob();
  out.finish();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(controls_.events,
            (std::vector<std::string>{"log:다운로드를 시작합니다.. 총 0 posts \n",
                                      "button:다운로드 시작", "button:enable",
                                      "log:다운로드가 완료되었습니다. \n"}));
  EXPECT_EQ(reporter_.events(), (std::vector<std::string>{"download,total,0", "download,complete,"}));
  EXPECT_TRUE(mediaSeen_.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  // Two pages (the second one empty), both with the bare cookie name.
  EXPECT_EQ(cookies_, (std::vector<std::string>{"cookieinfouser=", "cookieinfouser="}));
}

TEST_F(JobTest, AnUnreadableListOnlySaysSoAndReturnsToIdle) {
  pageBody_ = "<html>maintenance</html>";
  test::StdoutCapture out;
  Status result = runJob("C");
  out.finish();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(controls_.events,
            (std::vector<std::string>{"log:미니홈피 사진첩을 읽을 수 없습니다. \n",
                                      "button:다운로드 시작", "button:enable"}));
  EXPECT_TRUE(reporter_.events().empty());
  EXPECT_EQ(cookies_, std::vector<std::string>{"cookieinfouser=C"});
}

TEST_F(JobTest, AFolderThatCannotBeMadeOnlyReturnsToIdle) {
  std::filesystem::create_directories(home_.path() / "Desktop/tovrin");
  std::ofstream(home_.path() / "Desktop/tovrin/images") << "a file in the way";
  EXPECT_FALSE(runJob().ok());
  EXPECT_EQ(controls_.events, (std::vector<std::string>{"button:다운로드 시작", "button:enable"}));
  EXPECT_TRUE(cookies_.empty());
}

TEST_F(JobTest, NeverMoreThanTenDownloadsAtOnce) {
  for (int i = 1; i <= 12; ++i) posts_.push_back({"p" + std::to_string(i), "photo"});
  holdMedia_ = true;
  test::StdoutCapture out;
  Status result = runJob();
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
  posts_ = {{"ok", "photo"}, {"flash", "swf"}, {"vid", "video"}, {"badvid", "video"},
            {"cutphoto", "photo"}};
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
  for (int i = 1; i <= 3; ++i) posts_.push_back({"p" + std::to_string(i), "photo"});
  stallMedia_ = true;
  std::stop_source stop;
  ctx_.stop = stop.get_token();
  test::StdoutCapture out;
  auto job = std::async(std::launch::async, [&] { return runBackup("h", "", ctx_); });
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(gate_.wait_for(lock, 10s, [&] { return mediaSeen_.size() == 3; }));
  }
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
  posts_ = {{"stalled", "photo"}};
  for (int i = 1; i <= 12; ++i) posts_.push_back({"p" + std::to_string(i), "photo"});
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
  posts_ = {{"p1", "photo"}};
  test::StdoutCapture out;
  Status result = runJob("abc\r\nX-Injected: 1");
  out.finish();
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(cookies_.empty());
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
