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

#include "job/recording_observer.h"
#include "support/recording_analytics.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin::job {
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

  // Runs a job for home "h" into its folder, as the front ends do.
  Status runJob(const std::string& cookie = "") { return runBackup({"h", cookie, folder()}, ctx_); }

  test::TempDir home_;
  test::TestServer server_;
  test::RecordingObserver observer_;
  RecordingAnalytics reporter_;
  JobContext ctx_{reporter_, observer_, defaultServiceSettings(), {}};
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

// The words of the events that name `id`, in order.
std::vector<std::string> wordsOf(const std::vector<std::string>& words, const std::string& id) {
  std::vector<std::string> mine;
  for (const auto& w : words) {
    if (w.ends_with(":" + id) || w.find(":" + id + ":") != std::string::npos) mine.push_back(w);
  }
  return mine;
}

TEST_F(JobTest, AHomeWithNothingToSaveCompletesAtOnce) {
  posts_ = {{"t1", "text"}};
  Status result = runJob();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(observer_.words(),
            (std::vector<std::string>{"listed:t1", "total:0", "finished:0/0/0"}));
  EXPECT_EQ(reporter_.events(), (std::vector<std::string>{"download,total,0", "download,complete,"}));
  EXPECT_TRUE(mediaSeen_.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  // Two pages (the second one empty), both with the bare cookie name.
  EXPECT_EQ(cookies_, (std::vector<std::string>{"cookieinfouser=", "cookieinfouser="}));
}

TEST_F(JobTest, ARunThatCannotStartEndsAsFailed) {
  struct Case {
    const char* name;
    std::optional<std::string> page;
    std::string cookie;
    bool folderBlocked;  // a file stands where a folder above the home's has to go
    std::string word;
    std::vector<std::string> cookiesSeen;
  } cases[] = {
      {"an unreadable list",
       "<html>maintenance</html>",
       "C",
       false,
       "failed:listing:badAnswer",
       {"cookieinfouser=C"}},
      {"a cookie with a line break never reaches the service",
       std::nullopt,
       "abc\r\nX-Injected: 1",
       false,
       "failed:listing:input",
       {}},
      {"a folder that cannot be made", std::nullopt, "", true, "failed:folder:disk", {}},
  };
  posts_ = {{"p1", "photo"}};
  for (const auto& c : cases) {
    test::TempDir place;
    if (c.folderBlocked) std::ofstream(place.path() / "images") << "a file in the way";
    const std::string homeFolder = place.path().string() + "/images/h";
    test::RecordingObserver observer;
    JobContext ctx{reporter_, observer, ctx_.service, {}};
    {
      std::lock_guard lock(mutex_);
      cookies_.clear();
      pageBody_ = c.page;
    }
    Status result = runBackup({"h", c.cookie, homeFolder}, ctx);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(observer.words(), std::vector<std::string>{c.word}) << c.name;
    EXPECT_EQ(cookies_, c.cookiesSeen) << c.name;
    EXPECT_EQ(std::filesystem::is_directory(homeFolder), !c.folderBlocked) << c.name;
  }
  EXPECT_TRUE(reporter_.events().empty());
  EXPECT_TRUE(mediaSeen_.empty());
}

TEST_F(JobTest, NeverMoreThanTenDownloadsAtOnce) {
  for (int i = 1; i <= 12; ++i) posts_.push_back({"p" + std::to_string(i), "photo"});
  holdMedia_ = true;
  Status result = runJob();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(maxInFlight_, 10);
  int open = 0, most = 0, finished = 0;
  for (const auto& word : observer_.words()) {
    if (word.starts_with("start:")) most = std::max(most, ++open);
    if (word.starts_with("done:")) --open, ++finished;
  }
  EXPECT_EQ(most, 10);
  EXPECT_EQ(finished, 12);
  EXPECT_EQ(filesInFolder().size(), 12u);
  // The end of the run comes after every post's last event.
  EXPECT_EQ(observer_.words().back(), "finished:12/0/0");
  EXPECT_EQ(reporter_.events().back(), "download,complete,");
}

TEST_F(JobTest, EachPostGetsItsEventsWhateverTheOutcome) {
  posts_ = {{"ok", "photo"},
            {"flash", "swf"},
            {"vid", "video"},
            {"badvid", "video"},
            {"cutphoto", "photo"}};
  Status result = runJob("C");
  ASSERT_TRUE(result.ok()) << result.error().message;

  const auto words = observer_.words();
  using Words = std::vector<std::string>;
  EXPECT_EQ(wordsOf(words, "ok"),
            (Words{"start:ok", "transfer:photo:ok", "photo:ok:saved", "done:ok"}));
  EXPECT_EQ(wordsOf(words, "flash"), (Words{"start:flash", "photo:flash:skipped", "done:flash"}));
  EXPECT_EQ(wordsOf(words, "vid"),
            (Words{"start:vid", "transfer:video:vid", "video:vid:saved", "done:vid"}));
  // A detail page without the address fails as what the service sent, after the transfer it
  // stands for.
  EXPECT_EQ(wordsOf(words, "badvid"), (Words{"start:badvid", "transfer:video:badvid",
                                             "video:badvid:failed:badAnswer", "done:badvid"}));
  EXPECT_EQ(wordsOf(words, "cutphoto"), (Words{"start:cutphoto", "transfer:photo:cutphoto",
                                               "photo:cutphoto:failed:network", "done:cutphoto"}));
  EXPECT_EQ(words.front(), "listed:ok,flash,vid,badvid,cutphoto");
  EXPECT_EQ(words[1], "total:5");
  EXPECT_EQ(words.back(), "finished:2/1/2");

  // What a saved medium and a post say about it.
  const std::string okBytes = "bytes of ok.png";
  EXPECT_EQ(observer_.bytesOf("ok"), okBytes.size());
  bool sawOk = false;
  for (const auto& event : observer_.events()) {
    const auto* done = std::get_if<PostFinished>(&event);
    if (!done || done->postID != "ok") continue;
    sawOk = true;
    ASSERT_EQ(done->media.size(), 1u);
    const auto* saved = std::get_if<SavedFile>(&done->media[0].outcome);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, folder() + "/h-19700101-000000-ok.png");
    EXPECT_EQ(saved->bytes, okBytes.size());
  }
  EXPECT_TRUE(sawOk);

  auto events = reporter_.events();
  for (const char* e : {"download,photo,flash", "download,photo,ok", "download,video,vid",
                        "download,video,badvid", "download,photo,cutphoto"}) {
    EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e;
  }
  EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"h-19700101-000000-ok.png",
                                                       "h-19700101-000000-vid.mp4"}));
  EXPECT_EQ(test::readFile(folder() + "/h-19700101-000000-ok.png"), okBytes);
}

TEST_F(JobTest, AStopEndsTheRunPromptlyAndLeavesNoPartialFile) {
  for (int i = 1; i <= 3; ++i) posts_.push_back({"p" + std::to_string(i), "photo"});
  stallMedia_ = true;
  std::stop_source stop;
  ctx_.stop = stop.get_token();
  auto job = std::async(std::launch::async, [&] { return runJob(); });
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(gate_.wait_for(lock, 10s, [&] { return mediaSeen_.size() == 3; }));
  }
  stop.request_stop();
  // The stall guard is a minute: only the stop can end the job within this deadline.
  auto ended = job.wait_for(10s);
  ASSERT_EQ(ended, std::future_status::ready);
  Status result = job.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::stopped);
  // Nothing is said after the stop but that the run stopped.
  auto words = observer_.words();
  EXPECT_EQ(words.back(), "stopped");
  EXPECT_TRUE(std::none_of(words.begin(), words.end(), [](const std::string& w) {
    return w.starts_with("done:") || w.find(":failed") != std::string::npos ||
           w.starts_with("finished");
  }));
  EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(JobTest, AStalledDownloadFailsAloneWhileTheOthersGoOn) {
  ctx_.service.http.stallTimeout = 1s;
  posts_ = {{"stalled", "photo"}};
  for (int i = 1; i <= 12; ++i) posts_.push_back({"p" + std::to_string(i), "photo"});
  Status result = runJob();
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto words = observer_.words();
  EXPECT_NE(std::find(words.begin(), words.end(), "photo:stalled:failed:timeout"), words.end());
  EXPECT_EQ(filesInFolder().size(), 12u);
  EXPECT_EQ(words.back(), "finished:12/0/1");
}

TEST(HomeFolder, IsOneFolderPerHomeUnderTheDesktop) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(homeFolder(c.homeID).value(), images + c.folder) << c.homeID;
  }
}

TEST(HomeFolder, FallsBackToThePasswordDatabase) {
  for (const char* value : {"", "<unset>"}) {
    if (std::string(value) == "<unset>") {
      unsetenv("HOME");
    } else {
      setenv("HOME", value, 1);
    }
    std::string folder = homeFolder("h").value();
    EXPECT_EQ(folder.rfind("/", 0), 0u) << folder;
    EXPECT_TRUE(folder.ends_with("/Desktop/tovrin/images/h")) << folder;
    EXPECT_NE(folder, "/Desktop/tovrin/images/h");
  }
}

// The front ends decide how to stop; the folder only says why it cannot be found.
TEST(HomeFolder, IsAnErrorWhenThereIsNoHomeDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user the password database lacks";
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        if (setuid(54321) != 0) std::_Exit(99);  // a user with no passwd entry
        auto folder = homeFolder("h");
        if (folder) std::_Exit(0);
        std::fputs(folder.error().message.c_str(), stderr);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(1), "^user: cannot find the current user's home directory$");
}

}  // namespace
}  // namespace tovrin::job
