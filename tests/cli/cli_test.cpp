#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>

#include "support/collector.h"
#include "support/gate.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wait.h"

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
      if (req.has_param("lastid")) return res.set_content("{}", "application/json");
      if (hostileIds_) {
        // IDs that would retitle and clear a terminal, or forge a log line; one photo address
        // that cannot be requested, so that an error text names it.
        return res.set_content(
            R"({"postList":[{"identity":"e\u001b]0;OWNED\u0007\u001b[2J","homeId":"h",)"
            R"("summaryModel":{"type":"summary","media_type":"image","image":")" +
                server_.base() +
                R"(/m/x.jpg"}},)"
                R"({"identity":"a\nb\u009bc","homeId":"h","summaryModel":{"type":"summary",)"
                R"("media_type":"image","image":"http://h/\u001b[31m.jpg"}}]})",
            "application/json");
      }
      std::string photo =
          R"({"type":"summary","media_type":"image","image":")" + server_.base() + "/m/";
      // The same server under another name: to the program, another host.
      const std::string photoElsewhere = R"({"type":"summary","media_type":"image","image":")" +
                                         std::string("http://localhost:") +
                                         std::to_string(server_.port()) + "/m/";
      res.set_content(R"({"lastdate":5,"postList":[)"
                      R"({"identity":"1","homeId":"h","createdDate":0,"summaryModel":)" +
                          photo +
                          R"(1.jpg"}},)"
                          R"({"identity":"2","homeId":"h","createdDate":0,"summaryModel":)" +
                          (elsewhere_ ? photoElsewhere : photo) +
                          R"(2.png"}},)"
                          R"({"identity":"3","homeId":"h","createdDate":0,"summaryModel":)"
                          R"({"type":"summary","media_type":"text"}}]})",
                      "application/json");
    });
    r.Get(R"(/m/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        mediaCookies_[req.matches[1]] =
            req.has_header("Cookie") ? req.get_header_value("Cookie") : "<none>";
      }
      if (partialMedia_) {
        // Part of the body, then a wait: the first photo is then cut off, the others held.
        const bool first = req.matches[1] == "1.jpg";
        res.set_chunked_content_provider(
            "image/jpeg", [this, first](size_t, httplib::DataSink& sink) {
              sink.write(std::string(4096, 'x').data(), 4096);
              (first ? cutFirst_ : released_).pass(std::chrono::seconds(30));
              return !first;  // false drops the connection mid-body
            });
        return;
      }
      if (stallMedia_) {
        // The first bytes, so that the file is begun, then nothing until the test ends.
        res.set_content_provider(1000, "image/jpeg",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write("photo", 5);
                                   if (!released_.pass(std::chrono::seconds(30)))
                                     mediaHeldTooLong_ = true;
                                   return false;
                                 });
        return;
      }
      res.set_content("photo " + std::string(req.matches[1]), "image/jpeg");
    });
    server_.start();
  }

  void TearDown() override {
    released_.open();
    cutFirst_.open();
    server_.stop();
  }

  test::ProcessResult cli(std::vector<std::string> args, const std::string& input = "",
                          std::atomic<int>* pid = nullptr,
                          const std::function<bool(const std::string&)>& watchOut = {},
                          const std::function<void()>& outClosed = {}) {
    args.insert(args.begin(), TOVRIN_CLI);
    return test::runProcess(args, environment(), input, std::chrono::seconds(60), pid, watchOut,
                            outClosed);
  }
  std::map<std::string, std::string> environment() const {
    // Reports are sent unless a test asks otherwise, whatever the caller's own shell says.
    std::map<std::string, std::string> env{
        {"HOME", home_.path().string()},
        {"TZ", "UTC"},
        {"TOVRIN_TEST_SERVICE_BASE", server_.base()},
        {"TOVRIN_TEST_ANALYTICS_ENDPOINT", reportsTo_.empty() ? collector_.endpoint() : reportsTo_},
        {"DO_NOT_TRACK", ""}};
    for (const auto& [name, value] : env_) env[name] = value;
    return env;
  }
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) {
      if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
    }
    return names;
  }
  std::filesystem::path folder() const { return home_.path() / "Desktop/tovrin/images/h"; }
  bool reported(const std::string& part) { return collector_.sawBodyWith(part); }

  test::TempDir home_;
  test::ReportCollector collector_;
  std::string reportsTo_;                   // the collector's address; empty: collector_
  std::map<std::string, std::string> env_;  // more of the program's environment
  // Held media wait here until the test (or the end of the test) opens the gate.
  test::Gate released_;
  test::Gate cutFirst_;
  test::TestServer server_;
  std::mutex mutex_;
  std::vector<std::string> cookies_;
  // Set by the test while the server runs; the request that reads it comes from another process.
  std::atomic<bool> broken_{false};
  std::atomic<bool> stallMedia_{false};
  std::atomic<bool> partialMedia_{false};
  std::atomic<bool> hostileIds_{false};
  std::atomic<bool> elsewhere_{false};
  std::map<std::string, std::string> mediaCookies_;
  std::atomic<bool> mediaHeldTooLong_{false};
};

TEST_F(CliTest, ARunSavesTheFilesAndReportsLikeTheWindow) {
  auto r = cli({"h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-1.jpg"), "photo 1.jpg");
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-2.png"), "photo 2.png");
  EXPECT_NE(r.err.find("[1] summary - image - 데이터 수집중 \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("다운로드를 시작합니다.. 총 2 posts \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[2] - 다운로드 완료 \n"), std::string::npos) << r.err;
  const std::string end = "다운로드가 완료되었습니다. \n저장 2, 건너뜀 0, 실패 0 \n";
  ASSERT_GE(r.err.size(), end.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
  // One JSON line per listed post, and a line before each media request.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
  EXPECT_NE(r.out.find("download... 1 \n"), std::string::npos) << r.out;
  for (const char* part : {"t=pageview", "ea=total&ec=download&el=2", "ea=photo&ec=download&el=1",
                           "ea=complete&ec=download&el=&"}) {
    EXPECT_TRUE(reported(part)) << part;
  }
  EXPECT_EQ(cookies_.front(), "cookieinfouser=");
}

// The test build trusts the authority TOVRIN_TEST_CA_FILE names, as the bench's https sets need;
// without it, a service whose certificate no system authority signed is refused.
TEST_F(CliTest, TheTestBuildTrustsTheAuthorityItIsGiven) {
  std::filesystem::create_directories(home_.path() / "tls");
  auto certificate = test::makeSelfSignedCertificate(home_.path() / "tls");
  if (!certificate) GTEST_SKIP() << "no openssl command to make a certificate with";
  test::TestServer secure(*certificate);
  secure.routes().Get("/home/h/posts", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("lastid")) return res.set_content("{}", "application/json");
    res.set_content(R"({"lastdate":5,"postList":[{"identity":"1","homeId":"h","createdDate":0,)"
                    R"("summaryModel":{"type":"summary","media_type":"image","image":")" +
                        secure.base() + R"(/m/1.jpg"}}]})",
                    "application/json");
  });
  secure.routes().Get("/m/1.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure photo", "image/jpeg");
  });
  secure.start();
  struct Case {
    const char* name;
    bool trusted;
  };
  for (const Case& c : {Case{"trusted", true}, Case{"untrusted", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    env_ = {{"TOVRIN_TEST_SERVICE_BASE", secure.base()}};
    if (c.trusted) env_["TOVRIN_TEST_CA_FILE"] = certificate->certFile;
    auto r = cli({"h"});
    EXPECT_EQ(r.status == 0, c.trusted) << r.err;
    EXPECT_EQ(std::filesystem::exists(folder() / "h-19700101-000000-1.jpg"), c.trusted) << r.err;
    if (c.trusted) {
      EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-1.jpg"), "secure photo");
    }
  }
}

// A user who asks for no reports gets none, not even the page view at start; a run is the same
// otherwise.
TEST_F(CliTest, ReportsCanBeTurnedOff) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string doNotTrack;
    bool reports;
  };
  for (const Case& c :
       {Case{"DO_NOT_TRACK=1", {"h"}, "1", false}, Case{"DO_NOT_TRACK=true", {"h"}, "true", false},
        Case{"--no-reports", {"--no-reports", "h"}, "", false},
        Case{"DO_NOT_TRACK=0", {"h"}, "0", true}}) {
    SCOPED_TRACE(c.name);
    test::ReportCollector collector;
    reportsTo_ = collector.endpoint();
    env_["DO_NOT_TRACK"] = c.doNotTrack;
    std::filesystem::remove_all(folder());
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("저장 2, 건너뜀 0, 실패 0 \n")) << r.err;
    // Whatever is still queued has been given up once the program has ended.
    EXPECT_EQ(!collector.reports().empty(), c.reports) << collector.reports().size();
  }
}

// A collector that never answers holds up no photo: a photo is asked for before its report has
// reached the collector, and the run still ends, its last reports given up.
TEST_F(CliTest, ACollectorThatNeverAnswersHoldsUpNoPhoto) {
  test::ReportCollector hung({200, "", true});
  reportsTo_ = hung.endpoint();
  std::optional<std::size_t> reportsAtLastPhoto;
  auto r = cli({"h"}, "", nullptr, [&](const std::string& out) {
    if (!reportsAtLastPhoto && out.find("download... 2 \n") != std::string::npos) {
      reportsAtLastPhoto = hung.reports().size();
    }
    return true;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-1.jpg"), "photo 1.jpg");
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-2.png"), "photo 2.png");
  ASSERT_TRUE(reportsAtLastPhoto.has_value()) << r.out;
  // The page view (held until its limit) and the total on its way: a worker that waited for its
  // photo's report would have sent it first.
  EXPECT_LE(*reportsAtLastPhoto, 2u);
}

// A run without a login says so once, just before its total, so that a backup of the public
// posts alone is never taken for a whole one; a run with one does not.
TEST_F(CliTest, ARunWithoutALoginSaysSo) {
  const std::string notice = "로그인하지 않아 비공개 게시물은 받지 않습니다. \n";
  const std::string total = "다운로드를 시작합니다.. 총 2 posts \n";
  struct Case {
    const char* name;
    const char* cookieFile;  // its text; none: no --cookie-file
    bool told;
  };
  for (const Case& c : {Case{"no cookie", nullptr, true}, Case{"the logout word", "logout\n", true},
                        Case{"a login", "SECRET\n", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::vector<std::string> args{"h"};
    if (c.cookieFile) {
      std::ofstream(home_.path() / "cookie") << c.cookieFile;
      args = {"--cookie-file", (home_.path() / "cookie").string(), "h"};
    }
    auto r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.err.find(notice);
    EXPECT_EQ(at != std::string::npos, c.told) << r.err;
    if (c.told) {
      EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << "once";
      EXPECT_EQ(r.err.substr(at + notice.size(), total.size()), total) << r.err;
    }
  }
}

TEST_F(CliTest, ReadsTheCookieFromAFileOrStandardInput) {
  std::ofstream(home_.path() / "cookie") << "SECRET\n";
  auto fromFile = cli({"--cookie-file", (home_.path() / "cookie").string(), "h"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  auto fromStdin = cli({"--cookie-file=-", "h"}, "OTHER\r\n");
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  std::lock_guard lock(mutex_);
  EXPECT_EQ(cookies_.front(), "cookieinfouser=SECRET");
  EXPECT_EQ(cookies_.back(), "cookieinfouser=OTHER");
  EXPECT_EQ(fromFile.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(fromFile.err.find("SECRET"), std::string::npos);
}

// The list names the photo addresses, so anyone who can post chooses the hosts: only the
// service's own get the login.
TEST_F(CliTest, TheLoginGoesOnlyToTheService) {
  elsewhere_ = true;
  std::ofstream(home_.path() / "cookie") << "SECRET\n";
  auto r = cli({"--cookie-file", (home_.path() / "cookie").string(), "h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-1.jpg"), "photo 1.jpg");
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-2.png"), "photo 2.png");
  std::lock_guard lock(mutex_);
  // The server hands over header values with their escapes decoded ("%5F" as "_").
  EXPECT_EQ(mediaCookies_,
            (std::map<std::string, std::string>{
                {"1.jpg", "cookieinfouser=SECRET; MAIN=FILE_Referer=True"}, {"2.png", "<none>"}}));
}

TEST_F(CliTest, AnUnreadableListExitsWithTheAlbumLine) {
  broken_ = true;
  auto r = cli({"h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "미니홈피 사진첩을 읽을 수 없습니다. \n응답을 해석할 수 없습니다 \n");
  EXPECT_NE(r.out.find("cannot decode the post list: no value starts with this byte at byte 0\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CliTest, BadArgumentsAreRefusedClearly) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "홈 ID를 주지 않았습니다"},
      {{""}, "홈 ID가 비어 있습니다"},
      {{"a", ""}, "홈 ID가 비어 있습니다"},
      {{"--dry-run", "--verify", "h"}, "--dry-run과 --verify는 함께 쓸 수 없습니다"},
      {{"--loud", "h"}, "알 수 없는 옵션입니다: --loud"},
      {{"--cookie-file", "/nonexistent/cookie", "h"},
       "쿠키 파일을 읽을 수 없습니다: /nonexistent/cookie (파일이나 폴더가 없음)"},
      {{"--cookie-file", "/tmp", "h"}, "쿠키 파일을 읽을 수 없습니다: /tmp (폴더입니다)"},
      {{"h", "--cookie-file"}, "--cookie-file 옵션에는 파일 경로가 필요합니다"},
      {{"h", "--output"}, "--output 옵션에는 폴더가 필요합니다"},
      {{"--retries", "-1", "h"}, "--retries 옵션에는 0부터 10까지의 정수가 필요합니다: \"-1\""},
      {{"--retries", "x", "h"}, ": \"x\""},
      {{"--retries", "2x", "h"}, ": \"2x\""},
      {{"--retries=11", "h"}, ": \"11\""},
      {{"--retries=", "h"}, ": \"\""},
      {{"h", "--retries"}, "--retries 옵션에는 숫자가 필요합니다"},
      {{"--rate", "-1", "h"},
       "--rate에는 초당 요청 수를 0(제한 없음)이나 0.01에서 1000 사이로 주십시오: \"-1\""},
      {{"--rate", "1001", "h"}, ": \"1001\""},
      {{"--rate", "0.001", "h"}, ": \"0.001\""},
      {{"--rate=1e3", "h"}, ": \"1e3\""},
      {{"--rate=inf", "h"}, ": \"inf\""},
      {{"--rate=.5", "h"}, ": \".5\""},
      {{"--rate=1.2.3", "h"}, ": \"1.2.3\""},
      {{"--rate=", "h"}, ": \"\""},
      {{"h", "--rate"}, "--rate에 초당 요청 수가 필요합니다"},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(cookies_.empty());
  auto help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tovrin-cli"), std::string::npos);
}

// The files the run `pid` has begun and not finished: named, or unnamed where the file system
// allows.
std::size_t partialFiles(int pid, const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t count = test::unnamedFilesOpen(pid, folder);
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename();
    count += name.starts_with(".tovrin-") && name.ends_with(".part");
  }
  return count;
}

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
  auto run = std::async(std::launch::async, [&] { return cli({"h"}, "", &pid); });
  ASSERT_TRUE(released_.waitArrived(2, std::chrono::seconds(20)));
  // Both files are begun: the signal comes mid-transfer.
  ASSERT_TRUE(test::waitUntil([&] { return pid.load() > 0; }));
  test::waitUntil([&] { return partialFiles(pid.load(), folder()) >= 2; });
  ASSERT_EQ(partialFiles(pid.load(), folder()), 2u);
  kill(pid.load(), c.signal);
  // The stall guard is a minute away: only the signal can end the run before this deadline.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = run.get();
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find("tovrin-cli: 중단되었습니다\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("다운로드가 완료되었습니다."), std::string::npos) << r.err;
  // Nothing but the catalogue's own folder.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{".tovrin"});
}

TEST_F(CliTest, ServiceTextCannotDriveTheTerminal) {
  hostileIds_ = true;
  auto r = cli({"h"});
  // One photo's address is refused by the service: the run completes without it.
  ASSERT_EQ(r.status, 3) << r.err;
  // Only the lines' own line feeds stay control characters.
  auto controls = [](const std::string& text) {
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\n') || c == 0x7f ||
          (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
        found += std::to_string(c) + " ";
      }
    }
    return found;
  };
  EXPECT_EQ(controls(r.err), "") << r.err;
  // The JSON lines too: they write U+009B as the JSON escape.
  EXPECT_EQ(controls(r.out), "") << r.out;
  EXPECT_NE(r.err.find("[e\\x1b]0;OWNED\\x07\\x1b[2J] - 다운로드 시작 \n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[a\\x0ab\\u009bc] - 손상된 파일 ㅠ_ㅠ \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n[a\\x0ab\\u009bc] "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("download... e\\x1b]0;OWNED\\x07\\x1b[2J \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\x1b[31m.jpg"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"identity":"e\u001b]0;OWNED\u0007\u001b[2J",)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"identity":"a\nb\u009bc",)"), std::string::npos) << r.out;
}

// With standard output on the null device no diagnostic is made, and the log says what it says
// with standard output on a pipe: the same lines, in whatever order the photos finished.
TEST_F(CliTest, AStandardOutputOnTheNullDeviceLeavesTheLogAsItIs) {
  auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  auto piped = cli({"h"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_FALSE(piped.out.empty());
  std::filesystem::remove_all(folder());
  auto discarded =
      test::runProcess({"/bin/sh", "-c", "exec \"$0\" h >/dev/null", TOVRIN_CLI}, environment());
  ASSERT_EQ(discarded.status, 0) << discarded.err;
  EXPECT_EQ(sortedLines(discarded.err), sortedLines(piped.err));
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-2.png"), "photo 2.png");
}

TEST_F(CliTest, StandardOutputReachesAPipeAsItIsWritten) {
  stallMedia_ = true;
  bool seenWhileHeld = false;
  auto r = cli({"h"}, "", nullptr, [&](const std::string& out) {
    // Three JSON lines and the two lines before the media requests, which the service holds.
    if (!seenWhileHeld && std::count(out.begin(), out.end(), '\n') == 5) {
      seenWhileHeld = !mediaHeldTooLong_;
      released_.open();
    }
    return true;
  });
  // The held photos are cut off once let go: the run completes without them.
  ASSERT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(seenWhileHeld) << "the lines arrived only once the run was over";
}

TEST_F(CliTest, AClosedStandardOutputStopsTheRunAndLeavesNoPartialFile) {
  partialMedia_ = true;
  std::atomic<bool> closeOut{false};
  std::promise<void> outClosed;
  std::atomic<int> pid{0};
  auto run = std::async(std::launch::async, [&] {
    return cli(
        {"h"}, "", &pid, [&](const std::string&) { return !closeOut; },
        [&] { outClosed.set_value(); });
  });
  ASSERT_TRUE(test::waitUntil([&] { return pid.load() > 0; }));
  test::waitUntil([&] { return partialFiles(pid.load(), folder()) >= 2; });
  ASSERT_EQ(partialFiles(pid.load(), folder()), 2u);
  closeOut = true;
  ASSERT_EQ(outClosed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The first photo now fails; its error text meets the closed output.
  cutFirst_.open();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = run.get();
  EXPECT_EQ(r.status, 141) << r.err;
  EXPECT_NE(r.err.find("tovrin-cli: 표준 출력이 닫혔습니다\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("다운로드가 완료되었습니다."), std::string::npos) << r.err;
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
}

// Where the file system holds no unnamed files, a killed run leaves its bodies under temporary
// names.
TEST_F(CliTest, TheNextRunRemovesWhatAKilledRunLeftBehind) {
  partialMedia_ = true;
  env_["LD_PRELOAD"] = TOVRIN_NO_UNNAMED_FILES;
  std::atomic<int> pid{0};
  auto killed = std::async(std::launch::async, [&] { return cli({"h"}, "", &pid); });
  test::waitUntil([&] { return tempFiles().size() >= 2; });
  ASSERT_EQ(tempFiles().size(), 2u);
  ASSERT_GT(pid.load(), 0);
  kill(pid.load(), SIGKILL);
  ASSERT_EQ(killed.get().status, 128 + SIGKILL);
  ASSERT_EQ(tempFiles().size(), 2u);

  partialMedia_ = false;
  env_.erase("LD_PRELOAD");
  auto r = cli({"h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(folder() / "h-19700101-000000-1.jpg"), "photo 1.jpg");
}

// Where the file system holds unnamed files, the bodies a killed run was writing went with it.
TEST_F(CliTest, AKilledRunLeavesNoFileWhereItsBodiesHadNoName) {
  partialMedia_ = true;
  std::atomic<int> pid{0};
  auto killed = std::async(std::launch::async, [&] { return cli({"h"}, "", &pid); });
  ASSERT_TRUE(test::waitUntil([&] { return pid.load() > 0; }));
  test::waitUntil([&] { return partialFiles(pid.load(), folder()) >= 2; });
  if (!tempFiles().empty()) GTEST_SKIP() << "the file system holds no unnamed files";
  ASSERT_EQ(partialFiles(pid.load(), folder()), 2u);
  kill(pid.load(), SIGKILL);
  ASSERT_EQ(killed.get().status, 128 + SIGKILL);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{".tovrin"});
}

INSTANTIATE_TEST_SUITE_P(CliTest, CliSignalTest,
                         testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                         SignalCase{"Terminate", SIGTERM, 143},
                                         SignalCase{"HangUp", SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tovrin
