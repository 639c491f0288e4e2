// The unattended runs kept with their log lines: the catalogue of the version before them brought
// up to date with its data, the last runs kept and the older ones let go, and what a run's events
// become.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "catalog/catalog.h"
#include "catalog/run_log.h"
#include "catalog/sql_query.h"
#include "support/temp_dir.h"

namespace tovrin::catalog {
namespace {

namespace fs = std::filesystem;
using test::queryValue;

// The catalogue opened at `folder`, or a failed test.
std::unique_ptr<Catalog> openAt(const test::TempDir& folder) {
  Result<Opened> opened = Catalog::open(folder.path().string());
  EXPECT_TRUE(opened) << opened.error().message;
  return opened ? std::move(opened->catalog) : nullptr;
}

KeptRun runStarted(std::int64_t at, KeptRunResult result, std::vector<std::string> lines = {}) {
  return {.startedAt = at,
          .endedAt = at + 10,
          .result = result,
          .posts = 3,
          .saved = 2,
          .skipped = 1,
          .notSaved = 0,
          .lines = std::move(lines)};
}

// A catalogue that the program of schema version 4 left keeps its posts and files, and gains the
// kept runs.
TEST(KeptRuns, ACatalogueOfTheVersionBeforeKeepsItsDataAndGainsTheRuns) {
  test::TempDir home;
  const std::string path = catalogPath(home.path().string());
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(Catalog::createSchemaAt(path, 4).ok());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, R"sql(
      INSERT INTO runs(id, started_at, program) VALUES(1, 1000, 'old');
      INSERT INTO posts(id, created_at, title, position, record, has_media, first_run, last_run)
        VALUES('p1', 5, 'T', 0, '{"identity":"p1"}', 1, 1, 1);
      INSERT INTO files(post_id, name, kind, size, hash_algorithm, hash, saved_at, run, source)
        VALUES('p1', 'h-p1.jpg', 'photo', 3, 'xxh3-128', 'ab', 1000, 1, 'http://x/p1.jpg');
    )sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Nothing kept yet, read without the home as the version before left it.
  auto before = Catalog::lastKeptRun(home.path().string());
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_FALSE(before.value());
  {
    auto catalog = openAt(home);
    ASSERT_TRUE(catalog);
    auto files = catalog->recordedFiles();
    ASSERT_EQ(files.count("p1"), 1u);
    EXPECT_EQ(files["p1"][0].source, "http://x/p1.jpg");
    ASSERT_TRUE(catalog->keepRun(runStarted(2000, KeptRunResult::saved, {"a \n"})).ok());
  }
  EXPECT_EQ(queryValue(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(queryValue(path, "SELECT title || record FROM posts"), R"(T{"identity":"p1"})");
  auto last = Catalog::lastKeptRun(home.path().string());
  ASSERT_TRUE(last) << last.error().message;
  ASSERT_TRUE(last.value());
  EXPECT_EQ(last.value()->startedAt, 2000);
  EXPECT_EQ(last.value()->result, KeptRunResult::saved);
}

// Only the last kKeptRunsPerHome runs stay, each with its own lines, whatever word it ended with;
// the lines of those let go go with them.
TEST(KeptRuns, KeepsTheLastRunsWithTheirLines) {
  test::TempDir home;
  auto catalog = openAt(home);
  ASSERT_TRUE(catalog);
  const KeptRunResult results[] = {KeptRunResult::saved, KeptRunResult::incomplete,
                                   KeptRunResult::failed, KeptRunResult::stopped};
  const std::size_t kept = kKeptRunsPerHome + 3;
  for (std::size_t i = 0; i < kept; ++i) {
    const auto at = static_cast<std::int64_t>(i);
    ASSERT_TRUE(catalog
                    ->keepRun(runStarted(at, results[i % 4],
                                         {"run " + std::to_string(i) + " \n", "second \n"}))
                    .ok());
  }
  auto runs = catalog->keptRuns(100, true);
  ASSERT_TRUE(runs) << runs.error().message;
  ASSERT_EQ(runs->size(), kKeptRunsPerHome);
  for (std::size_t n = 0; n < runs->size(); ++n) {
    const std::size_t i = kept - 1 - n;  // the newest first
    const KeptRun& run = runs.value()[n];
    EXPECT_EQ(run.startedAt, static_cast<std::int64_t>(i));
    EXPECT_EQ(run.result, results[i % 4]);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"run " + std::to_string(i) + " \n", "second \n"}));
    EXPECT_EQ(run.saved, 2u);
  }
  const std::string path = catalogPath(home.path().string());
  catalog.reset();
  EXPECT_EQ(queryValue(path, "SELECT count(*) FROM kept_run_lines"),
            std::to_string(2 * kKeptRunsPerHome));
  EXPECT_EQ(queryValue(path, "SELECT count(*) FROM kept_run_lines WHERE line = 'run 0 \n'"), "0");
}

// A run's events become its result, its counts and its lines, in the order heard; the lines past
// the most kept are counted.
TEST(KeptRuns, ARunLogKeepsHowTheRunEnded) {
  const auto summary = [](std::size_t saved, std::size_t failed, bool cutShort) {
    job::RunSummary s;
    s.posts = saved + failed;
    s.saved = saved;
    s.failed = failed;
    s.listCutShort = cutShort;
    return s;
  };
  const job::RunSummary whole = summary(2, 0, false);
  const job::RunSummary finished = summary(2, 1, false);
  const job::RunSummary cutShort = summary(2, 0, true);
  struct Case {
    const char* name;
    job::Event end;
    KeptRunResult result;
    std::uint64_t saved;
  } cases[] = {
      {"all saved", job::RunFinished{whole}, KeptRunResult::saved, 2},
      {"a post not saved", job::RunFinished{finished}, KeptRunResult::incomplete, 2},
      {"list cut short", job::RunFinished{cutShort}, KeptRunResult::incomplete, 2},
      {"failed", job::RunFailed{job::RunStep::listing, {ErrorKind::network, "x"}},
       KeptRunResult::failed, 0},
      {"stopped", job::RunStopped{whole}, KeptRunResult::stopped, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLog log([](const job::Event& event, std::vector<std::string>& lines) {
      lines.push_back(std::to_string(event.index()) + " \n");
    });
    log.onEvent(job::ListComplete{});
    log.onEvent(c.end);
    const KeptRun run = log.run();
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.saved, c.saved);
    EXPECT_GE(run.endedAt, run.startedAt);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             std::to_string(job::Event(job::ListComplete{}).index()) + " \n",
                             std::to_string(c.end.index()) + " \n"}));
  }
  RunLog talkative([](const job::Event&, std::vector<std::string>& lines) {
    lines.assign(RunLog::kMostLines + 5, "line \n");
  });
  talkative.onEvent(job::ListComplete{});
  EXPECT_EQ(talkative.run().lines.size(), RunLog::kMostLines);
  EXPECT_EQ(talkative.run().linesLeftOut, 5u);
}

}  // namespace
}  // namespace tovrin::catalog
