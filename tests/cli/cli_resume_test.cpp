// A large video cut off by a killed run, through tovrin-cli: the next run asks for the rest only.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "catalog/catalog.h"
#include "catalog/sql_query.h"
#include "core/partial_transfer.h"
#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home of one large video, whose service sends half of it and then holds.
class CliResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.setPosts("h", {{"v1", "video"}});
    service_.setHalfThenHold("v1.mp4", video_);
  }
  test::ProcessResult cli() {
    return test::runProcess({TOVRIN_CLI, "--output", out(), "h"}, env());
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()},
            {"TZ", "UTC"},
            {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}};
  }
  std::string out() const { return (home_.path() / "out").string(); }
  fs::path folder() const { return home_.path() / "out" / "h"; }
  fs::path part() const { return folder() / partFileName("v1", MediaKind::video); }
  std::string catalog() const { return catalog::catalogPath(folder().string()); }

  // Runs tovrin-cli and kills it by its pid once the service has sent half of the video and the
  // part holds the most of it on the disk (the last piece may still wait in the program's
  // memory). The size of the part it left.
  std::uint64_t killHalfWay() {
    test::ChildOptions options;
    options.env = env();
    test::ChildProcess run({TOVRIN_CLI, "--output", out(), "h"}, options);
    EXPECT_TRUE(run.started());
    EXPECT_TRUE(service_.stalled().waitArrived(1));
    EXPECT_TRUE(test::waitUntil([&] {
      std::error_code ec;
      return fs::file_size(part(), ec) >= video_.size() / 4 && !ec;
    })) << run.err();
    EXPECT_TRUE(run.signal(SIGKILL));
    EXPECT_EQ(run.finish(60s), 128 + SIGKILL) << run.err();
    service_.stalled().open();
    std::error_code ec;
    return fs::file_size(part(), ec);
  }

  const std::string video_ = test::sampleBytes(12u << 20, 7);
  test::TempDir home_;
  test::ReportCollector collector_;
  test::FakeService service_;
};

TEST_F(CliResumeTest, ARunKilledInTheMidstOfAVideoIsGoneOnFromByTheNext) {
  const std::uint64_t kept = killHalfWay();
  ASSERT_GT(kept, 0u);
  EXPECT_EQ(
      test::query(catalog(), "SELECT post_id, kind, length FROM partial_transfers"),
      (std::vector<std::vector<std::string>>{{"v1", "video", std::to_string(video_.size())}}));

  const auto next = cli();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(service_.rangesSeen(),
            (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
  const fs::path saved = folder() / "h-19700101-000000-v1.mp4";
  ASSERT_TRUE(fs::exists(saved)) << next.err;
  EXPECT_TRUE(test::readFile(saved) == video_);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM partial_transfers"), "0");
  EXPECT_EQ(test::queryValue(catalog(), "SELECT size FROM files WHERE post_id = 'v1'"),
            std::to_string(video_.size()));
}

// The service lists the post no more: a run that reads the whole list lets its part go.
TEST_F(CliResumeTest, ThePartOfAPostNoLongerListedGoes) {
  ASSERT_GT(killHalfWay(), 0u);
  service_.setPosts("h", {{"p2"}});
  const auto next = cli();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM partial_transfers"), "0");
}

}  // namespace
}  // namespace tovrin
