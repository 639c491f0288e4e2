#include "job/job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "analytics/run_reports.h"
#include "core/media_file.h"
#include "core/stop_token.h"
#include "failing_readdir.h"
#include "job/recording_observer.h"
#include "support/collector.h"
#include "support/failing_locks.h"
#include "support/fake_service.h"
#include "support/gate.h"
#include "support/recording_analytics.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tovrin::job {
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

  // Runs a job for home "h" into its folder on a thread of its own, as the front ends do.
  std::future<Status> startJob(const std::string& cookie = "") {
    return std::async(std::launch::async, [this, cookie] {
      return runBackup({"h", cookie, folder()}, ctx_);
    });
  }
  Status finishJob(std::future<Status>& job) {
    EXPECT_EQ(job.wait_for(60s), std::future_status::ready) << "the job did not end";
    return job.get();
  }
  Status runJob(const std::string& cookie = "") { return runBackup({"h", cookie, folder()}, ctx_); }
  std::vector<std::string> cookies() const { return service_.cookiesFor("h"); }
  void setPosts(std::vector<FakePost> posts) { service_.setPosts("h", std::move(posts)); }

  test::TempDir home_;
  test::RecordingObserver observer_;
  RecordingAnalytics reporter_;
  // The programs' own order: the reports hear each event before the front end does.
  analytics::RunReports reports_{reporter_};
  ObserverList observers_{&reports_, &observer_};
  JobContext ctx_{observers_, defaultServiceSettings(), {}};
  std::mutex mutex_;
  std::atomic<int> inFlight_{0};
  int maxInFlight_ = 0;
  std::atomic<bool> holdMedia_{false};
  test::Gate tenAtOnce_;       // where held transfers wait
  test::FakeService service_;  // last: stops first, while what its answers use still exists
};

// The words of the events that name `id`, in order.
std::vector<std::string> wordsOf(const std::vector<std::string>& words, const std::string& id) {
  std::vector<std::string> mine;
  for (const auto& w : words) {
    if (w.ends_with(":" + id) || w.find(":" + id + ":") != std::string::npos) mine.push_back(w);
  }
  return mine;
}

// A list of twelve pages of thirty photo posts, each post's ID telling its page and place.
std::vector<std::vector<FakePost>> longList(std::size_t pages) {
  std::vector<std::vector<FakePost>> list(pages);
  for (std::size_t p = 0; p < pages; ++p) {
    for (int i = 0; i < 30; ++i)
      list[p].push_back({"p" + std::to_string(p) + "-" + std::to_string(i)});
  }
  return list;
}

// A long list is downloaded while it is read: photos of its first pages are asked for while its
// last page is still on its way. Every listener still hears the run in its order: every page,
// then the total, then the posts; and the total's report goes before any photo's.
TEST_F(JobTest, ALongListIsDownloadedWhileItIsRead) {
  constexpr std::size_t kPages = 12;
  service_.setPages("h", longList(kPages));
  test::Gate mediaAsked;
  std::atomic<bool> askedBeforeLastPage{false};
  service_.onMedia([&](const std::string&) { mediaAsked.open(); });
  service_.onPage([&](std::size_t page) {
    if (page == kPages - 1) askedBeforeLastPage = mediaAsked.pass(10s);
  });

  Status result = runJob();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(askedBeforeLastPage) << "no photo was asked for until the list was whole";
  const auto words = observer_.words();
  const auto total = std::find(words.begin(), words.end(), "total:360");
  ASSERT_NE(total, words.end());
  const auto lastListed = std::find_if(words.rbegin(), words.rend(), [](const std::string& w) {
                            return w.starts_with("listed:");
                          }).base();
  const auto firstStart = std::find_if(
      words.begin(), words.end(), [](const std::string& w) { return w.starts_with("start:"); });
  EXPECT_LE(lastListed, total) << "a page was told after the total";
  EXPECT_LT(total, firstStart) << "a post was told before the total";
  EXPECT_EQ(words.back(), "finished:360/0/0");
  const auto events = reporter_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "download,total,360");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("download,photo,"); }),
            360);
  EXPECT_EQ(filesInFolder().size(), 360u);
}

// A stop while a long list is read ends the downloads begun on its first pages too: the run is
// told stopped, and nothing of its posts is told.
TEST_F(JobTest, AStopWhileALongListIsReadEndsItsDownloadsToo) {
  constexpr std::size_t kPages = 12;
  service_.setPages("h", longList(kPages));
  StopSource stop;
  ctx_.stop = stop.get_token();
  test::Gate mediaAsked;
  service_.onMedia([&](const std::string&) { mediaAsked.open(); });
  service_.onPage([&](std::size_t page) {
    if (page != kPages - 1) return;
    EXPECT_TRUE(mediaAsked.pass(10s));
    stop.request_stop();
  });

  Status result = runJob();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::stopped);
  const auto words = observer_.words();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), "stopped");
  EXPECT_EQ(std::count_if(words.begin(), words.end(),
                          [](const std::string& w) {
                            return w.starts_with("start:") || w.starts_with("total:");
                          }),
            0);
}

TEST_F(JobTest, AHomeWithNothingToSaveCompletesAtOnce) {
  setPosts({{"t1", "text"}});
  Status result = runJob();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(observer_.words(),
            (std::vector<std::string>{"listed:t1", "total:0", "synced", "finished:0/0/0"}));
  EXPECT_EQ(reporter_.events(),
            (std::vector<std::string>{"download,total,0", "download,complete,"}));
  EXPECT_TRUE(service_.mediaSeen().empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  // Two pages (the second one empty), both with the bare cookie name.
  EXPECT_EQ(cookies(), (std::vector<std::string>{"cookieinfouser=", "cookieinfouser="}));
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
  setPosts({{"p1", "photo"}});
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    test::TempDir place;
    if (c.folderBlocked) std::ofstream(place.path() / "images") << "a file in the way";
    const std::string homeFolder = place.path().string() + "/images/h";
    test::RecordingObserver observer;
    ObserverList heard{&reports_, &observer};
    JobContext ctx{heard, ctx_.service, {}};
    const auto asked = static_cast<std::ptrdiff_t>(cookies().size());
    service_.setListBody(c.page);
    Status result = runBackup({"h", c.cookie, homeFolder}, ctx);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(observer.words(), std::vector<std::string>{c.word}) << c.name;
    const auto seen = cookies();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + asked, seen.end()), c.cookiesSeen) << c.name;
    EXPECT_EQ(std::filesystem::is_directory(homeFolder), !c.folderBlocked) << c.name;
  }
  EXPECT_TRUE(reporter_.events().empty());
  EXPECT_TRUE(service_.mediaSeen().empty());
}

TEST_F(JobTest, NeverMoreThanTenDownloadsAtOnce) {
  std::vector<FakePost> posts;
  for (int i = 1; i <= 12; ++i) posts.push_back({"p" + std::to_string(i), "photo"});
  setPosts(posts);
  holdMedia_ = true;
  auto job = startJob();
  // Ten transfers arrive and are held; while they are, no eleventh may begin.
  // (EXPECT, not ASSERT: the gate must open whatever happens, or the job never ends.)
  EXPECT_TRUE(tenAtOnce_.waitUntil([](std::size_t, std::size_t held) { return held == 10; }))
      << tenAtOnce_.held() << " held";
  EXPECT_FALSE(tenAtOnce_.waitArrived(11, 1s)) << "an eleventh transfer began";
  tenAtOnce_.open();
  Status result = finishJob(job);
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

// The reports hear each event before the front end: by the time it hears that the run has
// ended, "complete" is queued, after "total" and every photo's report, so no later click can
// come before it.
TEST_F(JobTest, TheReportsOfARunAreQueuedBeforeTheFrontEndHearsOfItsEnd) {
  std::vector<FakePost> posts;
  for (int i = 0; i < 15; ++i) posts.push_back({"p" + std::to_string(i)});
  setPosts(posts);
  struct FrontEnd final : Observer {
    explicit FrontEnd(RecordingAnalytics& heardBy) : reporter(heardBy) {}
    void onEvent(const Event& event) override {
      if (std::holds_alternative<RunFinished>(event)) atTheEnd = reporter.events();
    }
    RecordingAnalytics& reporter;
    std::vector<std::string> atTheEnd;
  } frontEnd(reporter_);
  ObserverList heard{&reports_, &frontEnd};
  ASSERT_TRUE(runBackup({"h", "", folder()}, {heard, ctx_.service, {}}).ok());
  const std::vector<std::string> reports = frontEnd.atTheEnd;
  ASSERT_EQ(reports.size(), 17u);
  EXPECT_EQ(reports.front(), "download,total,15");
  EXPECT_EQ(reports.back(), "download,complete,");
  std::vector<std::string> photos(reports.begin() + 1, reports.end() - 1);
  std::sort(photos.begin(), photos.end());
  std::vector<std::string> expected;
  for (const auto& p : posts) expected.push_back("download,photo," + p.id);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(photos, expected);
}

TEST_F(JobTest, EachPostGetsItsEventsWhateverTheOutcome) {
  setPosts({{"ok", "photo"},
            {"flash", "swf"},
            {"vid", "video"},
            {"badvid", "video"},
            {"cutphoto", "photo"}});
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
  EXPECT_EQ(filesInFolder(),
            (std::vector<std::string>{"h-19700101-000000-ok.png", "h-19700101-000000-vid.mp4"}));
  EXPECT_EQ(test::readFile(folder() + "/h-19700101-000000-ok.png"), okBytes);
}

TEST_F(JobTest, AStopEndsTheRunPromptlyAndLeavesNoPartialFile) {
  setPosts({{"p1", "photo"}, {"p2", "photo"}, {"p3", "photo"}});
  service_.stallAllMedia();
  StopSource stop;
  ctx_.stop = stop.get_token();
  auto job = startJob();
  ASSERT_TRUE(service_.stalled().waitArrived(3, 10s));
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

// A post's reason for not being saved, as the cases write it: "refused:404", "failed:network",
// "notTried:diskFull", "unconfirmed", with the raw text after " | ".
std::string reasonText(const NotSavedReason& r) {
  switch (r.why) {
    case NotSavedWhy::refused:
      return "refused:" + std::to_string(r.status) + " | " + r.detail;
    case NotSavedWhy::failed:
      return std::string("failed:") + kindName(r.kind) + " | " + r.detail;
    case NotSavedWhy::notTried:
      return std::string("notTried:") + kindName(r.kind) + " | " + r.detail;
    case NotSavedWhy::unconfirmed:
      return "unconfirmed | " + r.detail;
  }
  return "?";
}

// The summary of the run the observer saw finish.
std::optional<RunSummary> summaryOf(const test::RecordingObserver& observer) {
  for (const auto& event : observer.events()) {
    if (const auto* finished = std::get_if<RunFinished>(&event)) return finished->summary;
  }
  return std::nullopt;
}

// Every kept post ends in exactly one outcome, and the list says when it was cut short.
TEST_F(JobTest, EachRunEndsWithTheTruthAboutItsPosts) {
  using Words = std::vector<std::string>;
  using Failures = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<std::vector<FakePost>> pages;  // none: the home is unknown
    std::optional<std::size_t> failingPage;
    int status;
    Words extra;  // the words of the case, in order, besides those of every run
    std::string finished;
    Failures notSaved;
    bool cutShort;
    std::optional<std::string> failingBody = {};  // of the failing page, answered `status`
  } cases[] = {
      {"all saved", {{{"p1"}, {"p2"}}}, {}, 200, {}, "finished:2/0/0", {}, false},
      {"a photo answered 500",
       {{{"p1"}, {"http500-a"}}},
       {},
       200,
       {"photo:http500-a:refused:500"},
       "finished:1/0/1",
       {{"http500-a", "refused:500 | HTTP 500"}},
       false},
      {"a photo answered 404",
       {{{"http404-a"}}},
       {},
       200,
       {"photo:http404-a:refused:404"},
       "finished:0/0/1",
       {{"http404-a", "refused:404 | HTTP 404"}},
       false},
      {"Flash",
       {{{"p1"}, {"f1", "swf"}}},
       {},
       200,
       {"photo:f1:skipped"},
       "finished:1/1/0",
       {},
       false},
      {"a later page answered 503",
       {{{"p1"}}, {{"p2"}}},
       1,
       503,
       {"cut:later:503"},
       "finished:1/0/0",
       {},
       true},
      {"a later page answered 404 ends the list quietly",
       {{{"p1"}}, {{"p2"}}},
       1,
       404,
       {},
       "finished:1/0/0",
       {},
       false},
      {"the first page answered 404", {}, {}, 200, {"cut:first:404"}, "finished:0/0/0", {}, true},
      // A later page that cannot be had or read as a list cuts it short: what came before is
      // saved.
      {"a later page that breaks off",
       {{{"p1"}, {"p2"}}, {{"p3"}}},
       1,
       0,
       {"cut:later:network"},
       "finished:2/0/0",
       {},
       true},
      {"a later page in HTML",
       {{{"p1"}, {"p2"}}, {{"p3"}}},
       1,
       200,
       {"cut:later:badAnswer"},
       "finished:2/0/0",
       {},
       true,
       "<html><body>busy</body></html>"},
      {"a later page whose list is of the wrong kind",
       {{{"p1"}}, {{"p2"}}},
       1,
       200,
       {"cut:later:badAnswer"},
       "finished:1/0/0",
       {},
       true,
       R"({"lastdate":1,"postList":"p2"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    test::TempDir place;
    const std::string home = std::string("h") + std::to_string(&c - cases);
    if (!c.pages.empty()) {
      service_.setPages(home, c.pages, c.failingPage, c.status, c.failingBody);
    }
    test::RecordingObserver observer;
    ObserverList heard{&reports_, &observer};
    JobContext ctx{heard, ctx_.service, {}};
    Status result = runBackup({home, "", place.path().string() + "/" + home}, ctx);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;

    Words words = observer.words();
    EXPECT_EQ(words.back(), c.finished) << c.name;
    Words extra;
    for (const auto& w : words) {
      if (w.starts_with("cut:") || w.find(":refused:") != std::string::npos ||
          w.ends_with(":skipped") || w.find(":failed:") != std::string::npos) {
        extra.push_back(w);
      }
    }
    EXPECT_EQ(extra, c.extra) << c.name;
    const auto summary = summaryOf(observer);
    ASSERT_TRUE(summary) << c.name;
    Failures notSaved;
    for (const auto& f : summary->notSaved) notSaved.emplace_back(f.postID, reasonText(f.reason));
    EXPECT_EQ(notSaved, c.notSaved) << c.name;
    EXPECT_EQ(summary->listCutShort, c.cutShort) << c.name;
    EXPECT_EQ(summary->saved + summary->skipped + summary->failed, summary->posts) << c.name;
  }
}

// A write that fails for want of space stops the run: nothing new starts, nothing partial is
// left, and every post not saved is counted.
TEST_F(JobTest, AFullDiskStopsTheRun) {
  test::TempDir place;
  test::ScratchMount disk(place.path(), "256k");
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << disk.error();
  std::vector<FakePost> posts;
  for (int i = 1; i <= 40; ++i) posts.push_back({"kb64-" + std::to_string(i)});
  setPosts(posts);

  Status result = runBackup({"h", "", place.path().string() + "/h"}, ctx_);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto words = observer_.words();
  EXPECT_EQ(std::count(words.begin(), words.end(), "diskFull"), 1);
  const auto summary = summaryOf(observer_);
  ASSERT_TRUE(summary);
  EXPECT_GT(summary->saved, 0u);
  EXPECT_GT(summary->failed, 0u);
  EXPECT_EQ(summary->saved + summary->failed, 40u);
  EXPECT_EQ(summary->notSaved.size(), summary->failed);
  // A post whose photo was asked for failed for want of space; one whose photo was not was never
  // tried, even one that had started when the disk filled up (its start, then the stop, then its
  // photo's turn).
  for (const PostFailure& f : summary->notSaved) {
    const bool asked =
        std::find(words.begin(), words.end(), "transfer:photo:" + f.postID) != words.end();
    EXPECT_EQ(f.reason.why, asked ? NotSavedWhy::failed : NotSavedWhy::notTried) << f.postID;
    EXPECT_EQ(f.reason.kind, ErrorKind::diskFull) << f.postID;
  }
  // No download starts once the disk is full: at most the ten under way when it filled up.
  const auto full = std::find(words.begin(), words.end(), "diskFull");
  EXPECT_LE(std::count_if(full, words.end(),
                          [](const std::string& w) { return w.starts_with("start:"); }),
            10);
  EXPECT_EQ(words.back(),
            "finished:" + std::to_string(summary->saved) + "/0/" + std::to_string(summary->failed));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(place.path() / "h")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    ++files;
  }
  EXPECT_EQ(files, summary->saved);
}

// A service that stops answering part-way stops the run once ten posts in a row have failed by
// transport: no download starts after that, the posts not tried count as not saved for the
// service, and the run still finishes. Fewer failures in a row, even many in all, stop nothing.
TEST_F(JobTest, AServiceThatWentAwayStopsTheRun) {
  struct Case {
    const char* name;
    int broken;  // posts whose transfer breaks off ("cut"), listed first
    int whole;   // posts saved after them
    bool stops;
  } cases[] = {
      {"gone", 30, 0, true},
      {"nine in a row", 9, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir place;
    test::RecordingObserver observer;
    JobContext ctx{observer, defaultServiceSettings(), {}};
    ctx.service.base = service_.base();
    std::vector<FakePost> posts;
    for (int i = 1; i <= c.broken; ++i) posts.push_back({"cut-" + std::to_string(i)});
    for (int i = 1; i <= c.whole; ++i) posts.push_back({"p" + std::to_string(i)});
    setPosts(posts);
    const std::size_t seenBefore = service_.mediaSeen().size();

    ASSERT_TRUE(runBackup({"h", "", (place.path() / "h").string()}, ctx).ok());
    const auto words = observer.words();
    const auto summary = summaryOf(observer);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->posts, posts.size());
    EXPECT_EQ(summary->saved, static_cast<std::size_t>(c.whole));
    const auto stop = std::find(words.begin(), words.end(), "unreachable:10");
    const std::size_t asked = service_.mediaSeen().size() - seenBefore;
    if (!c.stops) {
      EXPECT_EQ(stop, words.end());
      EXPECT_EQ(asked, posts.size());
      continue;
    }
    ASSERT_NE(stop, words.end());
    EXPECT_EQ(std::count_if(words.begin(), words.end(),
                            [](const std::string& w) { return w.starts_with("unreachable:"); }),
              1);
    // The tenth failure stops the run with at most the other nine slots' posts under way (a slot
    // may have taken its post just before).
    EXPECT_LE(std::count_if(stop, words.end(),
                            [](const std::string& w) { return w.starts_with("start:"); }),
              9);
    EXPECT_LE(asked, 19u);
    std::size_t untried = 0;
    for (const PostFailure& f : summary->notSaved) {
      const bool started =
          std::find(words.begin(), words.end(), "start:" + f.postID) != words.end();
      // A post its slot had just started when the stop came asks for nothing more either.
      if (started && f.reason.why == NotSavedWhy::failed) continue;
      EXPECT_EQ(f.reason.why, NotSavedWhy::notTried) << f.postID;
      EXPECT_EQ(f.reason.kind, ErrorKind::network) << f.postID;
      ++untried;
    }
    EXPECT_GE(untried, 11u);
    EXPECT_EQ(summary->notSaved.size(), posts.size());
    EXPECT_EQ(words.back(), "finished:0/0/30");
  }
}

// Holds the start of post `held` until the writes have stopped, as a post whose worker had
// just started it when another post's write failed; and lets the failing post's request wait
// until `held` has started.
class HoldStartUntilWritesStop final : public Observer {
 public:
  explicit HoldStartUntilWritesStop(std::string held) : held_(std::move(held)) {}
  void onEvent(const Event& event) override {
    std::unique_lock lock(mutex_);
    if (std::holds_alternative<WritesStopped>(event)) {
      stopped_ = true;
      changed_.notify_all();
    } else if (const auto* started = std::get_if<PostStarted>(&event)) {
      if (started->postID != held_) return;
      heldStarted_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 30s, [this] { return stopped_; });
    }
  }
  void waitForHeldStart() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [this] { return heldStarted_; });
  }

 private:
  const std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  bool heldStarted_ = false;
};

// A folder that refuses writes (here a file system mounted read-only) stops the run as a full
// disk does: once, with nothing new started after it. A post already started when it stopped
// shows its medium failed, between its start and its end.
TEST_F(JobTest, AFolderThatRefusesWritesStopsTheRun) {
  test::TempDir place;
  test::ScratchMount disk(place.path(), "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << disk.error();
  ASSERT_EQ(::mkdir((place.path() / "h").c_str(), 0755), 0);
  ASSERT_TRUE(disk.makeReadOnly()) << disk.error();
  std::vector<FakePost> posts{{"a"}, {"b"}};
  for (int i = 1; i <= 30; ++i) posts.push_back({"p" + std::to_string(i)});
  setPosts(posts);
  HoldStartUntilWritesStop hold("b");
  // The first post's answer comes only once the second post has started: its write then fails
  // with the second post between its start and its medium, whatever the threads' pace.
  service_.onMedia([&hold](const std::string& name) {
    if (name == "a.png") hold.waitForHeldStart();
  });
  ObserverList heard{&observer_, &hold};
  const JobContext ctx{heard, ctx_.service, {}};

  Status result = runBackup({"h", "", place.path().string() + "/h"}, ctx);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto words = observer_.words();
  EXPECT_EQ(std::count(words.begin(), words.end(), "unwritable"), 1);
  const auto stop = std::find(words.begin(), words.end(), "unwritable");
  EXPECT_LE(std::count_if(stop, words.end(),
                          [](const std::string& w) { return w.starts_with("start:"); }),
            10);
  const auto started = std::find(words.begin(), words.end(), "start:b");
  const auto failed = std::find(words.begin(), words.end(), "photo:b:failed:unwritable");
  const auto done = std::find(words.begin(), words.end(), "done:b");
  EXPECT_TRUE(started < failed && failed < done && done != words.end());
  const auto summary = summaryOf(observer_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->saved, 0u);
  EXPECT_EQ(summary->failed, posts.size());
  for (const PostFailure& f : summary->notSaved) {
    if (std::find(words.begin(), words.end(), "start:" + f.postID) == words.end()) {
      EXPECT_EQ(reasonText(f.reason),
                "notTried:unwritable | not tried: the folder cannot be written")
          << f.postID;
    }
  }
  EXPECT_EQ(reasonText(summary->notSaved[1].reason),
            "notTried:unwritable | not tried: the folder cannot be written");
}

// A folder on a file system that keeps no locks takes every photo, run after run; one whose locks
// fail otherwise saves none, but is left without a temporary file either.
TEST_F(JobTest, AFolderWithoutLocksStillTakesThePhotos) {
  struct Case {
    const char* name;
    int err;
    std::string finished;
    std::vector<std::string> files;
  } cases[] = {
      {"no lock manager (NFS)",
       ENOLCK,
       "finished:2/0/0",
       {"h-19700101-000000-p1.png", "h-19700101-000000-p2.png"}},
      {"locks not supported",
       EOPNOTSUPP,
       "finished:2/0/0",
       {"h-19700101-000000-p1.png", "h-19700101-000000-p2.png"}},
      {"the lock fails", EIO, "finished:0/0/2", {}},
  };
  setPosts({{"p1"}, {"p2"}});
  for (const auto& c : cases) {
    test::TempDir place;
    const std::string homeFolder = place.path().string() + "/h";
    test::FailingLocks locks(c.err);
    for (int run = 0; run < 2; ++run) {
      test::RecordingObserver observer;
      ObserverList heard{&reports_, &observer};
      ASSERT_TRUE(runBackup({"h", "", homeFolder}, {heard, ctx_.service, {}}).ok()) << c.name;
      EXPECT_EQ(observer.words().back(), c.finished) << c.name << ", run " << run;
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(homeFolder)) {
        names.push_back(e.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.files) << c.name << ", run " << run;
    }
  }
}

// The folder a run made for a home the service does not know goes, with the catalogue the
// run began in it; anything else in it keeps it whole.
TEST(RemoveFolderOfUnknownHome, RemovesOnlyWhatTheRunMade) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under the home's folder
    bool removed;
  } cases[] = {
      {"the catalogue alone",
       {".tovrin/catalog.sqlite", ".tovrin/catalog.sqlite-wal", ".tovrin/lock"},
       true},
      {"empty", {}, true},
      {"a file beside it", {".tovrin/catalog.sqlite", "photo.jpg"}, false},
      {"another file in the catalogue's folder", {".tovrin/catalog.sqlite", ".tovrin/x"}, false},
  };
  for (const Case& c : cases) {
    test::TempDir place;
    const std::filesystem::path folder = place.path() / "h";
    std::filesystem::create_directories(folder);
    for (const std::string& file : c.files) {
      std::filesystem::create_directories((folder / file).parent_path());
      std::ofstream(folder / file) << "x";
    }
    removeFolderOfUnknownHome(folder.string());
    EXPECT_EQ(!std::filesystem::exists(folder), c.removed) << c.name;
    for (const std::string& file : c.files) {
      EXPECT_EQ(!std::filesystem::exists(folder / file), c.removed) << c.name << ": " << file;
    }
  }
}

// An incremental run fetches only the posts whose file is missing: "p1" is not taken for "p10",
// nor a temporary file for a saved one. Without the option every post is fetched again.
TEST_F(JobTest, AnIncrementalRunFetchesOnlyWhatIsMissing) {
  setPosts({{"p1"}, {"p10"}, {"p2"}});
  ASSERT_TRUE(runJob().ok());
  ASSERT_EQ(filesInFolder().size(), 3u);
  std::filesystem::remove(folder() + "/h-19700101-000000-p10.png");
  std::filesystem::rename(folder() + "/h-19700101-000000-p2.png",
                          folder() + "/.h-19700101-000000-p2.png");

  auto mediaSince = [&](std::size_t from) {
    auto seen = service_.mediaSeen();
    std::vector<std::string> since(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end());
    std::sort(since.begin(), since.end());
    return since;
  };
  const std::size_t before = service_.mediaSeen().size();
  test::RecordingObserver incremental;
  ObserverList heard{&reports_, &incremental};
  JobContext ctx{heard, ctx_.service, {}};
  ASSERT_TRUE(runBackup({"h", "", folder(), true}, ctx).ok());
  EXPECT_EQ(mediaSince(before), (std::vector<std::string>{"p10.png", "p2.png"}));
  const auto words = incremental.words();
  EXPECT_EQ(wordsOf(words, "p1"), std::vector<std::string>{"already:p1"});
  EXPECT_EQ(words.back(), "finished:2/1/0");
  // A post found saved sends no report of its own.
  const auto reports = reporter_.events();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "download,photo,p1"), 1);

  const std::size_t again = service_.mediaSeen().size();
  ASSERT_TRUE(runJob().ok());
  EXPECT_EQ(mediaSince(again), (std::vector<std::string>{"p1.png", "p10.png", "p2.png"}));
}

// A folder that cannot be read to its end (a disk or a share failing part-way) gives the names
// read before the failure: the posts found there are not fetched again, and the rest are.
TEST_F(JobTest, AnIncrementalRunFetchesWhatAFolderThatFailsPartwayDoesNotShow) {
  setPosts({{"p1"}, {"p2"}, {"p3"}, {"p4"}});
  ASSERT_TRUE(runJob().ok());
  ASSERT_EQ(filesInFolder().size(), 4u);
  const std::size_t before = service_.mediaRequests();

  test::RecordingObserver incremental;
  ObserverList heard{&reports_, &incremental};
  {
    test::FailingFolderRead failing(folder(), 1);
    Status result = runBackup({"h", "", folder(), true}, {heard, ctx_.service, {}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_GT(failing.failures(), 0);
  }
  EXPECT_EQ(incremental.words().back(), "finished:3/1/0");
  EXPECT_EQ(service_.mediaRequests() - before, 3u);
  EXPECT_EQ(filesInFolder().size(), 4u);
}

// Only a regular file (or a link to one) of at least one byte under the post's name counts as
// saved: what a cut-off run or a stranger left there is fetched again, or fails if it cannot be
// replaced. A sidecar left without its photo is not the photo.
TEST_F(JobTest, AnIncrementalRunSeesOnlyWholeFiles) {
  namespace fs = std::filesystem;
  setPosts({{"empty"}, {"folder"}, {"dangling"}, {"linked"}, {"whole"}, {"sidecar"}});
  fs::create_directories(folder());
  const fs::path f = folder();
  std::ofstream(f / "h-19700101-000000-empty.png").flush();
  fs::create_directory(f / "h-19700101-000000-folder.png");
  fs::create_symlink(home_.path() / "nowhere", f / "h-19700101-000000-dangling.png");
  std::ofstream(home_.path() / "kept.png") << "abc";
  fs::create_symlink(home_.path() / "kept.png", f / "h-19700101-000000-linked.png");
  std::ofstream(f / "h-19700101-000000-whole.jpg") << "x";
  std::ofstream(f / "h-19700101-000000-sidecar.png.xmp") << "<x:xmpmeta/>";

  ASSERT_TRUE(runBackup({"h", "", folder(), true}, ctx_).ok());
  auto seen = service_.mediaSeen();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"dangling.png", "empty.png", "folder.png", "sidecar.png"}));
  const auto words = observer_.words();
  EXPECT_EQ(wordsOf(words, "linked"), std::vector<std::string>{"already:linked"});
  EXPECT_EQ(wordsOf(words, "whole"), std::vector<std::string>{"already:whole"});
  EXPECT_EQ(words.back(), "finished:3/2/1");
  EXPECT_EQ(test::readFile(f / "h-19700101-000000-empty.png"), "bytes of empty.png");
  EXPECT_FALSE(fs::is_symlink(f / "h-19700101-000000-dangling.png"));
  EXPECT_TRUE(fs::is_directory(f / "h-19700101-000000-folder.png"));
}

// A record of earlier runs' files, as the catalogue gives it.
class FakeRecord final : public SavedRecord {
 public:
  std::vector<RecordedFile> filesOf(const std::string& postID) const override {
    auto it = files.find(postID);
    return it == files.end() ? std::vector<RecordedFile>{} : it->second;
  }
  void forEachFile(const std::function<void(const std::string& postID, const RecordedFile& file)>&
                       f) const override {
    for (const auto& [postID, known] : files) {
      for (const RecordedFile& file : known) f(postID, file);
    }
  }
  std::map<std::string, std::vector<RecordedFile>> files;
};

// The files under <folder>/.tovrin/versions/, by name, with what each holds.
std::map<std::string, std::string> versionsIn(const std::string& folder) {
  std::map<std::string, std::string> versions;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder + "/.tovrin/versions", ec)) {
    versions[e.path().filename().string()] = test::readFile(e.path());
  }
  return versions;
}

// Posts whose names come out the same each get a file of their own, whichever worker comes
// first: one keeps the name, the others take it with a suffix of their ID, and no file holds
// another post's bytes.
TEST_F(JobTest, PostsOfTheSameNameEachKeepTheirOwnFile) {
  struct Case {
    const char* name;
    std::vector<FakePost> posts;
    std::vector<std::string> ids;  // as the list's JSON gives them
    std::string plain;
  } cases[] = {
      {"a slash, an underscore and a control character",
       {{"a/b", "photo", "", 0, "1.png"},
        {"a_b", "photo", "", 0, "2.png"},
        {"a\\u0001b", "photo", "", 0, "3.png"}},
       {"a/b", "a_b",
        "a\x01"
        "b"},
       "h-19700101-000000-a_b.png"},
      {"a home ID and a post ID that run into each other",
       {{"b-19700101-000000-c", "photo", "", 0, "1.png", "a"},
        {"c", "photo", "", 0, "2.png", "a-19700101-000000-b"}},
       {"b-19700101-000000-c", "c"},
       "a-19700101-000000-b-19700101-000000-c.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    for (const FakePost& p : c.posts) {
      service_.setMedia(p.photo, "the photo of " + p.photo);
    }
    setPosts(c.posts);
    test::RecordingObserver heard;
    ObserverList observers{&heard};
    JobContext ctx{observers, ctx_.service, {}};
    ASSERT_TRUE(runBackup({"h", "", folder()}, ctx).ok());
    EXPECT_EQ(heard.words().back(), "finished:" + std::to_string(c.posts.size()) + "/0/0");

    std::set<std::string> contents;
    for (const std::string& name : filesInFolder()) {
      if (name == ".tovrin") continue;
      contents.insert(test::readFile(std::filesystem::path(folder()) / name));
      bool ofAPost = name == c.plain;
      for (const std::string& id : c.ids) ofAPost = ofAPost || name == distinctName(c.plain, id);
      EXPECT_TRUE(ofAPost) << name;
    }
    EXPECT_EQ(contents.size(), c.posts.size());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder()) / c.plain));
    EXPECT_EQ(versionsIn(folder()), (std::map<std::string, std::string>{}));
  }
}

// The record tells whose a name is: a post of the same name never takes it, whatever the order
// the workers come in, and the post it belongs to keeps it.
TEST_F(JobTest, ANameTheRecordGivesAnotherPostIsNotTaken) {
  const std::string plain = "h-19700101-000000-a_b.png";
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "/" + plain) << "the photo of 2.png";
  FakeRecord record;
  record.files["a_b"] = {{plain, 18, false, MediaKind::photo, service_.base() + "/media/2.png"}};
  service_.setMedia("1.png", "the photo of 1.png");
  service_.setMedia("2.png", "the photo of 2.png");
  setPosts({{"a/b", "photo", "", 0, "1.png"}, {"a_b", "photo", "", 0, "2.png"}});
  JobContext ctx{observers_, ctx_.service, {}, &record};
  ASSERT_TRUE(runBackup({"h", "", folder()}, ctx).ok());
  EXPECT_EQ(filesInFolder(), (std::vector<std::string>{distinctName(plain, "a/b"), plain}));
  EXPECT_EQ(test::readFile(folder() + "/" + plain), "the photo of 2.png");
  EXPECT_EQ(test::readFile(folder() + "/" + distinctName(plain, "a/b")), "the photo of 1.png");
}

// An incremental run fetches again a post whose photo the service now has at another address
// (edited, under the same ID), and keeps the photo it had as a version. A record that knows no
// address (an older catalogue's) is taken as it is.
TEST_F(JobTest, AnIncrementalRunFetchesAnEditedPostAgainAndKeepsTheEarlierPhoto) {
  std::filesystem::create_directories(folder());
  FakeRecord record;
  for (const char* id : {"same", "edited", "unknown"}) {
    const std::string name = std::string("h-19700101-000000-") + id + ".png";
    std::ofstream(folder() + "/" + name) << "old " << id;
    const std::string source =
        std::string(id) == "unknown" ? "" : service_.base() + "/media/" + id + ".png";
    record.files[id] = {{name, 4 + std::strlen(id), false, MediaKind::photo, source}};
  }
  setPosts({{"same"},
            {"edited", "photo", "", 0, "edited-2.png"},
            {"unknown", "photo", "", 0, "unknown-2.png"}});
  test::RecordingObserver heard;
  ObserverList observers{&heard};
  JobContext ctx{observers, ctx_.service, {}, &record};
  ASSERT_TRUE(runBackup({"h", "", folder(), true}, ctx).ok());
  EXPECT_EQ(service_.mediaSeen(), std::vector<std::string>{"edited-2.png"});
  EXPECT_EQ(heard.words().back(), "finished:1/2/0");
  EXPECT_EQ(test::readFile(folder() + "/h-19700101-000000-edited.png"), "bytes of edited-2.png");
  const auto versions = versionsIn(folder());
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_TRUE(versions.begin()->first.starts_with("h-19700101-000000-edited.png."))
      << versions.begin()->first;
  EXPECT_EQ(versions.begin()->second, "old edited");
}

// A home's folder moved away part-way through a run (and a new one made under its name) keeps
// every file of the run: the media fetched, the version an edited post's photo sets aside, and
// those found saved before, which are not fetched again. The new folder stays empty, and the
// events still name the files by the home's path, as the catalogue reads them.
TEST_F(JobTest, ARunStaysInTheFolderItBeganIn) {
  namespace fs = std::filesystem;
  const std::string old = folder() + ".old";
  const auto named = [](const std::string& id) { return "h-19700101-000000-" + id + ".png"; };
  fs::create_directories(folder());
  FakeRecord record;
  for (const char* id : {"same", "edited"}) {
    std::ofstream(folder() + "/" + named(id)) << "old " << id;
    record.files[id] = {{named(id), 4 + std::strlen(id), false, MediaKind::photo,
                         service_.base() + "/media/" + id + ".png"}};
  }
  std::ofstream(folder() + "/" + named("unrecorded")) << "old unrecorded";
  // Ten posts to fetch come first: the others are taken only once one of them is done, and so
  // only after the move.
  std::vector<FakePost> posts;
  std::vector<std::string> fetched{"edited-2.png"};
  std::vector<std::string> inOld{".tovrin", named("edited"), named("same"), named("unrecorded")};
  for (int i = 0; i < 10; ++i) {
    posts.push_back({"n" + std::to_string(i)});
    fetched.push_back(posts.back().id + ".png");
    inOld.push_back(named(posts.back().id));
  }
  posts.push_back({"edited", "photo", "", 0, "edited-2.png"});
  posts.push_back({"same"});
  posts.push_back({"unrecorded"});
  setPosts(posts);
  // Every answer waits for the move, which the first media request makes.
  std::once_flag once;
  std::error_code moveError;
  service_.onMedia([&](const std::string&) {
    std::call_once(once, [&] {
      fs::rename(folder(), old, moveError);
      if (!moveError) fs::create_directory(folder(), moveError);
    });
  });

  JobContext ctx{observers_, ctx_.service, {}, &record};
  Status result = runBackup({"h", "", folder(), true}, ctx);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_FALSE(moveError) << moveError.message();
  EXPECT_EQ(observer_.words().back(), "finished:11/2/0");
  auto seen = service_.mediaSeen();
  std::sort(seen.begin(), seen.end());
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(seen, fetched);

  const auto namesIn = [](const std::string& at) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(namesIn(folder()), std::vector<std::string>{});
  std::sort(inOld.begin(), inOld.end());
  EXPECT_EQ(namesIn(old), inOld);
  EXPECT_EQ(test::readFile(old + "/" + named("edited")), "bytes of edited-2.png");
  EXPECT_EQ(test::readFile(old + "/" + named("same")), "old same");
  const auto versions = versionsIn(old);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_TRUE(versions.begin()->first.starts_with(named("edited") + "."))
      << versions.begin()->first;
  EXPECT_EQ(versions.begin()->second, "old edited");

  std::set<std::string> paths;
  for (const Event& event : observer_.events()) {
    if (const auto* finished = std::get_if<MediaFinished>(&event)) {
      if (const auto* saved = std::get_if<SavedFile>(&finished->outcome)) paths.insert(saved->path);
    } else if (const auto* already = std::get_if<AlreadySaved>(&event)) {
      paths.insert(already->files.begin(), already->files.end());
    }
  }
  std::set<std::string> expected;
  for (const std::string& name : inOld) {
    if (name != ".tovrin") expected.insert(folder() + "/" + name);
  }
  EXPECT_EQ(paths, expected);
}

// A home whose name starts with "." has saved names that start with it too.
TEST_F(JobTest, AnIncrementalRunSeesNamesThatStartWithADot) {
  service_.setPosts(".tovrin", {{"x"}});
  const std::string dotFolder = home_.path().string() + "/.tovrin";
  ASSERT_TRUE(runBackup({".tovrin", "", dotFolder}, ctx_).ok());
  ASSERT_TRUE(std::filesystem::exists(dotFolder + "/.tovrin-19700101-000000-x.png"));
  // The next run's clean-up leaves it, and finds it saved.
  test::RecordingObserver incremental;
  ObserverList heard{&reports_, &incremental};
  JobContext ctx{heard, ctx_.service, {}};
  ASSERT_TRUE(runBackup({".tovrin", "", dotFolder, true}, ctx).ok());
  EXPECT_EQ(service_.mediaSeen(), std::vector<std::string>{"x.png"});
  EXPECT_EQ(incremental.words().back(), "finished:0/1/0");
}

TEST_F(JobTest, AStalledDownloadFailsAloneWhileTheOthersGoOn) {
  ctx_.service.http.stallTimeout = 1s;
  std::vector<FakePost> posts{{"stalled", "photo"}};
  for (int i = 1; i <= 12; ++i) posts.push_back({"p" + std::to_string(i), "photo"});
  setPosts(posts);
  Status result = runJob();
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto words = observer_.words();
  EXPECT_NE(std::find(words.begin(), words.end(), "photo:stalled:failed:timeout"), words.end());
  EXPECT_EQ(filesInFolder().size(), 12u);
  EXPECT_EQ(words.back(), "finished:12/0/1");
}

// A collector as slow as the photos: every report of the run still arrives before the program
// would give up on them, as the workers that once sent them side by side delivered them.
TEST(RunReportsPace, AReportForEachPhotoArrivesWithinTheRunAndItsDeadline) {
  setenv("TZ", "UTC", 1);
  test::FakeService service;
  std::vector<FakePost> posts;
  for (int i = 0; i < 100; ++i) posts.push_back({"p" + std::to_string(i)});
  service.setPosts("h", posts);
  test::Gate never;  // each photo is held 100 ms, as the collector holds each report
  service.onMedia([&never](const std::string&) { (void)never.pass(100ms); });
  test::ReportCollector collector({200, "", false, 100ms});
  analytics::Settings settings;
  settings.endpoint = collector.endpoint();
  analytics::AnalyticsImpl reporter("agent", "client", settings);
  analytics::RunReports reports(reporter);
  test::RecordingObserver view;
  ObserverList observers{&reports, &view};
  test::TempDir place;
  const JobContext ctx{observers, {service.base(), {}, {}}, {}};
  ASSERT_TRUE(runBackup({"h", "", (place.path() / "h").string()}, ctx).ok());
  EXPECT_TRUE(reporter.finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline));
  const auto summaries = collector.summaries();
  EXPECT_EQ(summaries.size(), 102u);
  EXPECT_EQ(reporter.dropped(), 0u);
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(summaries.front(), "download/total/100");
  EXPECT_EQ(summaries.back(), "download/complete/");
}

TEST(HomeFolder, IsOneFolderPerHomeUnderTheDesktop) {
  test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  const std::string images = home.path().string() + "/Desktop/tovrin/images/";
  struct Case {
    const char* homeID;
    const char* folder;
  } cases[] = {
      {"abc", "abc"}, {"a/b", "a_b"}, {"../../x", ".._.._x"}, {"..", "__"},
      {".", "_"},     {"a b", "a b"}, {"홈", "홈"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeFolder(c.homeID).value(), images + c.folder) << c.homeID;
  }
}

#if defined(__linux__)
// On a desktop whose user folders are localized, the folder goes where the desktop shows it.
TEST(HomeFolder, IsUnderTheDesktopsOwnFolder) {
  test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n";
  EXPECT_EQ(homeFolder("h").value(), home.path().string() + "/바탕화면/tovrin/images/h");
}
#endif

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
