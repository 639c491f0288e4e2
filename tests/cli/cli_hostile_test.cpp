// tovrin-cli end to end against a service and an output that misbehave: a list that never ends,
// a standard output that nobody reads, a user who sends the signal twice.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/sql_query.h"
#include "core/api.h"
#include "core/media_file.h"
#include "core/sanitized.h"
#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wait.h"

namespace tovrin::cli {
namespace {

using namespace std::chrono_literals;

class CliHostileTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const std::string& base) const {
    return {{"HOME", home_.path().string()},
            {"TZ", "UTC"},
            {"TOVRIN_TEST_SERVICE_BASE", base},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}};
  }
  std::vector<std::string> temporaryFiles(const std::string& home) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out() / home, ec)) {
      if (isTemporaryName(e.path().filename().string())) names.push_back(e.path().filename());
    }
    return names;
  }
  std::filesystem::path out() const { return home_.path() / "out"; }

  test::TempDir home_;
  test::ReportCollector collector_;
};

struct EndlessCase {
  const char* name;
  int postsPerPage;
  std::size_t titleBytes;  // each post's title, so that its record is about this long
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
  *os << c.name;
}

class CliEndlessListTest : public CliHostileTest,
                           public testing::WithParamInterface<EndlessCase> {};

// Pages of Flash posts, each with an ID never seen before: a list that would go on for ever
// (bounded here at 40 pages, so that a client without a bound ends too). Flash posts are kept and
// counted but never fetched, so the run costs no media requests; every post listed goes into the
// catalogue, its record whole, and memory stays within its bound all the same.
TEST_P(CliEndlessListTest, StopsAtTheBoundAndTheRunIsIncomplete) {
  const EndlessCase& c = GetParam();
  test::TestServer service;
  const std::string title(c.titleBytes, 'x');
  service.routes().Get("/home/h/posts", [&](const httplib::Request& req, httplib::Response& res) {
    const int page = req.has_param("lastid") ? std::stoi(req.get_param_value("lastdate")) + 1 : 0;
    if (page >= 40) return res.set_content(R"({"postList":[]})", "application/json");
    std::string body = R"({"lastdate":)" + std::to_string(page) + R"(,"postList":[)";
    for (int i = 0; i < c.postsPerPage; ++i) {
      body += (i ? "," : "") + std::string(R"({"identity":"p)") + std::to_string(page) + "-" +
              std::to_string(i) + R"(","homeId":"h","title":")" + title +
              R"(","createdDate":1561971903000,"summaryModel":)"
              R"({"type":"summary","media_type":"image","image":"http://m/a.swf"}})";
    }
    res.set_content(body + "]}", "application/json");
  });
  service.start();

  auto r = test::runProcess({TOVRIN_CLI, "--output", out().string(), "h"}, env(service.base()), "",
                            std::chrono::seconds(110));
  EXPECT_EQ(r.status, 3) << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 500));
  EXPECT_NE(r.err.find("게시물 목록이 너무 깁니다 (게시물 100000개에서 멈춤) \n"),
            std::string::npos);
  EXPECT_NE(r.err.find("다운로드를 시작합니다.. 총 100000 posts \n"), std::string::npos);
  EXPECT_NE(r.err.find("저장 0, 건너뜀 100000, 실패 0 \n"), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(kMaxListedPosts));
  const std::string catalog = catalog::catalogPath((out() / "h").string());
  EXPECT_EQ(test::queryValue(catalog, "SELECT count(*) FROM posts"), "100000");
  EXPECT_EQ(test::queryValue(catalog, "SELECT count(*) FROM posts WHERE length(title) = " +
                                          std::to_string(c.titleBytes) + " AND json_valid(record)"),
            "100000");
#ifndef TOVRIN_SANITIZED
  // The only child this test has reaped: its peak memory.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  RecordProperty("peakKiB", static_cast<int>(usage.ru_maxrss));
  // The kept posts, three pages in the listing's pipeline and the catalogue's queue peak at
  // 240-252 MiB alone and up to 263 MiB with the machine loaded: the bound leaves room for that
  // spread, and none for one more copy of the list's pages (80 MiB at this page size).
  EXPECT_LT(usage.ru_maxrss, 288L * 1024) << "KiB at the peak";
#endif
}

// A page of the size that is still read (8 MiB) holds at most 10,000 posts: of about 830 bytes,
// their records are the largest a page can bring.
INSTANTIATE_TEST_SUITE_P(, CliEndlessListTest,
                         testing::Values(EndlessCase{"many small pages", 5000, 9},
                                         EndlessCase{"pages at the size bound", 10000, 680}),
                         [](const auto& param) {
                           return std::string(param.param.postsPerPage == 5000 ? "Small" : "Large");
                         });

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class CliStuckOutputTest : public CliHostileTest, public testing::WithParamInterface<SignalCase> {};

// Standard output is a FIFO whose reader never reads: once it is full, the JSON lines have
// nowhere to go. The signal must end the run all the same.
TEST_P(CliStuckOutputTest, ASignalEndsTheRunWhateverTheOutputDoes) {
  const SignalCase& c = GetParam();
  test::FakeService service;
  std::vector<test::FakePost> posts;
  for (int i = 0; i < 3000; ++i) posts.push_back({"p" + std::to_string(i)});
  service.setPosts("h", posts);
  const std::string fifo = (home_.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  test::ChildOptions options;
  options.env = env(service.base());
  options.env["TOVRIN_FIFO"] = fifo;
  test::ChildProcess cli({"/bin/sh", "-c", R"(exec "$0" "$@" > "$TOVRIN_FIFO")", TOVRIN_CLI,
                          "--output", out().string(), "h"},
                         options);
  ASSERT_TRUE(cli.started());
  int pending = 0;
  EXPECT_TRUE(test::waitUntil([&] {
    return ::ioctl(reader, FIONREAD, &pending) == 0 && pending >= 32 * 1024;
  })) << pending
      << " bytes in the FIFO";

  ASSERT_TRUE(cli.signal(c.signal));
  const auto status = cli.waitExit(10s);
  ::close(reader);
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_EQ(*status, 128 + c.signal) << cli.err();
  EXPECT_NE(cli.err().find("tovrin-cli: 중단되었습니다"), std::string::npos) << cli.err();
  EXPECT_EQ(temporaryFiles("h"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CliStuckOutput, CliStuckOutputTest,
                         testing::Values(SignalCase{"Interrupt", SIGINT},
                                         SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"HangUp", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

// Started with no standard output at all (as some launchers do): the lines go nowhere, not into
// the first file or socket the program opens, and the run goes on as with the null device.
TEST_F(CliHostileTest, WithoutStandardOutputTheLinesGoNowhere) {
  test::FakeService service;
  service.setPosts("h", {{"p1"}});
  test::ChildOptions options;
  options.env = env(service.base());
  test::ChildProcess cli(
      {"/bin/sh", "-c", R"(exec "$0" "$@" >&-)", TOVRIN_CLI, "--output", out().string(), "h"},
      options);
  ASSERT_TRUE(cli.started());
  const auto status = cli.waitExit(20s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0) << cli.err();
  EXPECT_EQ(test::readFile(out() / "h" / "h-19700101-000000-p1.png"), "bytes of p1.png");
  EXPECT_EQ(temporaryFiles("h"), std::vector<std::string>{});
}

// After the first signal the program still waits (here for a collector that never answers its
// last reports, up to their deadline); the same signal again ends it on the spot, without the
// words of an orderly end.
TEST_F(CliHostileTest, TheSameSignalAgainEndsTheProgramAtOnce) {
  test::FakeService service;
  service.setPosts("h", {{"p1"}});
  test::ReportCollector hung({200, "", true});
  test::ChildOptions options;
  options.env = env(service.base());
  options.env["TOVRIN_TEST_ANALYTICS_ENDPOINT"] = hung.endpoint();
  test::ChildProcess cli({TOVRIN_CLI, "--output", out().string(), "h"}, options);
  ASSERT_TRUE(test::waitUntil(
      [&] { return cli.err().find("다운로드가 완료되었습니다.") != std::string::npos; }));

  // Signals of one kind do not queue: a second one sent before the first is taken would merge
  // with it, so it is sent again until the program has gone.
  std::optional<int> status;
  for (int tries = 0; tries < 50 && !status; ++tries) {
    cli.signal(SIGTERM);
    status = cli.waitExit(100ms);
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_EQ(cli.err().find("tovrin-cli: 중단되었습니다"), std::string::npos) << cli.err();
}

}  // namespace
}  // namespace tovrin::cli
