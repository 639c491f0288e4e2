/*
 * Runs the command-line program as a child process and checks its exit status, its output, the
 * files it saves and the requests it makes. SetUp() registers a post list, media and a report
 * collector on one server, and cli() points the child at it through environment variables.
 * Handlers run on the server's threads and share their records with the test under `mutex_`. The
 * signal tests stall the media, wait until both files are begun, signal the child and check that
 * nothing partial stays behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin {
namespace {

// tovrin-cli as a process, against a loopback service that also collects the usage reports.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server_.routes();
    r.Get("/home/h/posts", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        cookies_.push_back(req.get_header_value("Cookie"));
      }
      if (broken_) return res.set_content("<html>", "text/html");
      // A request with `lastid` asks for the page after the first; the empty object ends the list.
      if (req.has_param("lastid")) return res.set_content("{}", "application/json");
      std::string photo = R"({"type":"summary","media_type":"image","image":")" +
                          server_.base() + "/m/";
      // Three posts, two with a picture and one with text alone, so a run lists three and
      // downloads two. A createdDate of 0 gives the file names a known time.
      res.set_content(R"({"lastdate":5,"postList":[)"
                      R"({"identity":"1","homeId":"h","createdDate":0,"summaryModel":)" +
                          photo + R"(1.jpg"}},)"
                          R"({"identity":"2","homeId":"h","createdDate":0,"summaryModel":)" +
                          photo + R"(2.png"}},)"
                          R"({"identity":"3","homeId":"h","createdDate":0,"summaryModel":)"
                          R"({"type":"summary","media_type":"text"}}]})",
                      "application/json");
    });
    r.Get(R"(/m/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (stallMedia_) {
        // The first bytes, so that the file is begun, then nothing until the test ends.
        res.set_content_provider(
            1000, "image/jpeg", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // The provider is called again for the rest of the promised 1000 bytes. That second
              // call waits until TearDown() releases it, and returning false breaks the transfer
              // off.
              std::unique_lock lock(mutex_);
              if (offset == 0) {
                ++mediaSeen_;
                changed_.notify_all();
                return sink.write("photo", 5);
              }
              changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
              return false;
            });
        return;
      }
      res.set_content("photo " + std::string(req.matches[1]), "image/jpeg");
    });
    r.Post("/collect", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      reports_.push_back(req.body);
      res.status = 204;
    });
    server_.start();
  }

  void TearDown() override {
    {
      // Stalled transfers are released before the server stops; they would otherwise sit in their
      // wait for up to 30 seconds.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }

  // Blocks until the child exits or its 60 seconds run out. HOME sends downloads into the
  // temporary folder, and TZ fixes the time in file names. With `pid` given, another thread can
  // signal the child meanwhile.
  test::ProcessResult cli(std::vector<std::string> args, const std::string& input = "",
                          std::atomic<int>* pid = nullptr) {
    args.insert(args.begin(), TOVRIN_CLI);
    return test::runProcess(args,
                            {{"HOME", home_.path().string()},
                             {"TZ", "UTC"},
                             {"TOVRIN_TEST_SERVICE_BASE", server_.base()},
                             {"TOVRIN_TEST_ANALYTICS_ENDPOINT", server_.base() + "/collect"}},
                            input, std::chrono::seconds(60), pid);
  }
  std::filesystem::path folder() const { return home_.path() / "Desktop/tovrin/images/h"; }
  bool reported(const std::string& part) {
    std::lock_guard lock(mutex_);
    return std::any_of(reports_.begin(), reports_.end(), [&](const std::string& body) {
      return body.find(part) != std::string::npos;
    });
  }

  test::TempDir home_;
  test::TestServer server_;
  std::mutex mutex_;
  std::vector<std::string> cookies_;
  std::vector<std::string> reports_;
  // Set by the test while the server runs; the request that reads it comes from another process.
  std::atomic<bool> broken_{false};
  std::atomic<bool> stallMedia_{false};
  // This flag and the count below are guarded by `mutex_`, and `changed_` is notified after each
  // change.
  bool released_ = false;
  int mediaSeen_ = 0;
  std::condition_variable changed_;
};

TEST_F(CliTest, ARunSavesTheFilesAndReportsLikeTheWindow) {
  auto r = cli({"h"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Home ID, creation time and identity make up the name: time 0 in UTC is 19700101-000000.
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-1.jpg"), "photo 1.jpg");
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-2.png"), "photo 2.png");
  EXPECT_NE(r.err.find("[1] summary - image - 데이터 수집중 \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("다운로드를 시작합니다.. 총 2 posts \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[2] - 다운로드 완료 \n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - std::string("다운로드가 완료되었습니다. \n").size()),
            "다운로드가 완료되었습니다. \n");
  // One JSON line per listed post, and a line before each media request.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
  EXPECT_NE(r.out.find("download... 1 \n"), std::string::npos) << r.out;
  // The & that closes the last part pins its empty label: without it, `el=` would match any label.
  for (const char* part : {"t=pageview", "ea=total&ec=download&el=2", "ea=photo&ec=download&el=1",
                           "ea=complete&ec=download&el=&"}) {
    EXPECT_TRUE(reported(part)) << part;
  }
  EXPECT_EQ(cookies_.front(), "cookieinfouser=");
}

TEST_F(CliTest, ReadsTheCookieFromAFileOrStandardInput) {
  // Both inputs end in a line break, LF here and CR LF below, and neither may reach the Cookie
  // header.
  std::ofstream(home_.path() / "cookie") << "SECRET\n";
  auto fromFile = cli({"--cookie-file", (home_.path() / "cookie").string(), "h"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  auto fromStdin = cli({"--cookie-file=-", "h"}, "OTHER\r\n");
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  std::lock_guard lock(mutex_);
  EXPECT_EQ(cookies_.front(), "cookieinfouser=SECRET");
  EXPECT_EQ(cookies_.back(), "cookieinfouser=OTHER");
  // The cookie is a credential, so neither output stream may show it.
  EXPECT_EQ(fromFile.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(fromFile.err.find("SECRET"), std::string::npos);
}

TEST_F(CliTest, AnUnreadableListExitsWithTheAlbumLine) {
  broken_ = true;
  auto r = cli({"h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "미니홈피 사진첩을 읽을 수 없습니다. \n");
}

TEST_F(CliTest, BadArgumentsAreRefusedClearly) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no home ID"},
      {{""}, "home ID is empty"},
      {{"a", "b"}, "exactly one home ID"},
      {{"--verbose", "h"}, "unknown option --verbose"},
      {{"--cookie-file", "/nonexistent/cookie", "h"}, "cannot read the cookie file"},
      {{"h", "--cookie-file"}, "needs a path"},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The list handler records each request's cookie, so an empty list shows that none of these runs
  // got as far as asking for posts.
  EXPECT_TRUE(cookies_.empty());
  auto help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tovrin-cli"), std::string::npos);
}

// The files the run has begun and not finished.
std::size_t partialFiles(const std::filesystem::path& folder) {
  // With an error code, a folder that does not exist yet gives an empty range and a count of 0
  // instead of an exception.
  std::error_code ec;
  std::size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename();
    count += name.starts_with(".tovrin-") && name.ends_with(".part");
  }
  return count;
}

// The exit status follows the shell convention of 128 plus the signal number: SIGINT is 2, so 130.
struct SignalCase {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class CliSignalTest : public CliTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalTest, StopsTheRunAndLeavesNoPartialFile) {
  const SignalCase& c = GetParam();
  stallMedia_ = true;
  std::atomic<int> pid{0};
  // cli() blocks until the child ends, so it runs on its own thread while the test sends the
  // signal.
  auto run = std::async(std::launch::async, [&] { return cli({"h"}, "", &pid); });
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [&] { return mediaSeen_ == 2; }));
  }
  // Both files are begun: the signal comes mid-transfer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The server having written the first bytes does not mean the child has created its files, so
  // the folder is polled.
  while (partialFiles(folder()) < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(partialFiles(folder()), 2u);
  // kill() with 0 would signal the test's own process group.
  ASSERT_GT(pid.load(), 0);
  kill(pid.load(), c.signal);
  // The stall guard is a minute away: only the signal can end the run before this deadline.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = run.get();
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("다운로드가 완료되었습니다."), std::string::npos) << r.err;
  std::error_code ec;
  // On an error is_empty returns false, so a missing folder fails here too and the message says
  // why.
  EXPECT_TRUE(std::filesystem::is_empty(folder(), ec)) << ec.message();
}

INSTANTIATE_TEST_SUITE_P(CliTest, CliSignalTest,
                         testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                         SignalCase{"Terminate", SIGTERM, 143},
                                         SignalCase{"HangUp", SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tovrin
