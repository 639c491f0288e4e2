// The runs kept with their log lines: the catalogue's record of the unattended runs.

#include <sqlite3.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "catalog/sql_statement.h"
#include "catalog/stored_words.h"

namespace tovrin::catalog {
namespace {

// The kept runs past the last kKeptRunsPerHome, their lines first.
constexpr const char* kDropOldLines = R"sql(
    DELETE FROM kept_run_lines WHERE kept_run NOT IN (
      SELECT id FROM kept_runs ORDER BY id DESC LIMIT ?)
  )sql";
// Both statements pick the same newest ids, so a run and its lines go together: with a limit of 3
// and runs 1 to 4, run 1 and its lines are dropped.
constexpr const char* kDropOldRuns = R"sql(
    DELETE FROM kept_runs WHERE id NOT IN (SELECT id FROM kept_runs ORDER BY id DESC LIMIT ?)
  )sql";

constexpr const char* kSelectRuns = R"sql(
    SELECT id, started_at, ended_at, result, posts, saved, skipped, not_saved, lines_left_out
    FROM kept_runs ORDER BY id DESC LIMIT ?
  )sql";

std::int64_t count(std::uint64_t n) {
  return static_cast<std::int64_t>(n);
}

// A count past the signed 64-bit range is stored by count() as a negative number; it reads back as
// 0, not as a huge one.
std::uint64_t counted(std::int64_t n) {
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::vector<KeptRun>> readKeptRuns(sqlite3* db, std::size_t limit, bool withLines) {
  std::vector<KeptRun> runs;
  // Row ids parallel to `runs`: ids[i] finds the lines of runs[i].
  std::vector<std::int64_t> ids;
  Statement select(db, kSelectRuns);
  select.bind(1, static_cast<std::int64_t>(limit));
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    ids.push_back(select.integer(0));
    runs.push_back({.startedAt = select.integer(1),
                    .endedAt = select.integer(2),
                    .result = valueOfWord<KeptRunResult>(select.text(3)),
                    .posts = counted(select.integer(4)),
                    .saved = counted(select.integer(5)),
                    .skipped = counted(select.integer(6)),
                    .notSaved = counted(select.integer(7)),
                    .linesLeftOut = counted(select.integer(8))});
  }
  // A failed prepare ends here too, as step() then gives SQLITE_ERROR. An error halfway gives up
  // the runs already read, so a short list is not taken for the whole.
  if (rc != SQLITE_DONE) return sqlError(db, "read the kept runs");
  if (!withLines) return runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Statement lines(db, "SELECT line FROM kept_run_lines WHERE kept_run = ? ORDER BY position");
    lines.bind(1, ids[i]);
    while ((rc = lines.step()) == SQLITE_ROW) runs[i].lines.push_back(lines.text(0));
    if (rc != SQLITE_DONE) return sqlError(db, "read the lines of a kept run");
  }
  return runs;
}

}  // namespace

// valueOfWord() finds a result by comparing these words, so rewording one would make the rows
// already stored read back as `other`.
std::string_view wordOf(KeptRunResult result) {
  switch (result) {
    case KeptRunResult::saved:
      return "saved";
    case KeptRunResult::incomplete:
      return "incomplete";
    case KeptRunResult::failed:
      return "failed";
    case KeptRunResult::stopped:
      return "stopped";
    case KeptRunResult::other:
      break;
  }
  return "other";
}

// The run, its lines and the trimming of older runs share one transaction, so commit() makes them
// visible together; a step that fails returns before it.
Status Catalog::keepRun(const KeptRun& run) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement insert(db_, R"sql(
    INSERT INTO kept_runs(run, started_at, ended_at, result, posts, saved, skipped, not_saved,
                          lines_left_out)
    VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)
  )sql");
  if (run_ != 0) {
    insert.bind(1, run_);
  } else {
    insert.bindNull(1);
  }
  insert.bind(2, run.startedAt)
      .bind(3, run.endedAt)
      .bind(4, wordOf(run.result))
      .bind(5, count(run.posts))
      .bind(6, count(run.saved))
      .bind(7, count(run.skipped))
      .bind(8, count(run.notSaved))
      .bind(9, count(run.linesLeftOut));
  if (insert.step() != SQLITE_DONE) return sqlError(db_, "keep the run");
  // Read before the lines go in, as a later insert on this connection can replace the value.
  const std::int64_t kept = sqlite3_last_insert_rowid(db_);
  Statement line(db_, "INSERT INTO kept_run_lines(kept_run, position, line) VALUES(?, ?, ?)");
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    // reset() clears the bindings, so the run's id is bound again for each line. The index, from
    // 0, is what readKeptRuns() orders the lines by.
    line.bind(1, kept).bind(2, static_cast<std::int64_t>(i)).bind(3, run.lines[i]);
    if (line.step() != SQLITE_DONE) return sqlError(db_, "keep a line of the run");
    line.reset();
  }
  // Trimmed after the insert, so that the new run counts among those kept.
  for (const char* drop : {kDropOldLines, kDropOldRuns}) {
    Statement statement(db_, drop);
    statement.bind(1, static_cast<std::int64_t>(kKeptRunsPerHome));
    if (statement.step() != SQLITE_DONE) return sqlError(db_, "let go of the older runs");
  }
  return commit();
}

Result<std::vector<KeptRun>> Catalog::keptRuns(std::size_t limit, bool withLines) const {
  return readKeptRuns(db_, limit, withLines);
}

// Reads through a connection of its own. A missing file, a catalogue too old for kept runs and one
// that holds none all give an empty optional; a file that cannot be opened or read gives an error.
Result<std::optional<KeptRun>> Catalog::lastKeptRun(const std::string& homeFolder) {
  const std::string path = catalogPath(homeFolder);
  if (::access(path.c_str(), F_OK) != 0) return std::optional<KeptRun>();
  sqlite3* db = nullptr;
  // Only read, and not waited for long: a run writing it commits within a second.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is closed on that path too.
  // Declared before the statement below, it is destroyed after it: sqlite3_close() refuses a
  // connection that still has unfinalised statements.
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  if (rc != SQLITE_OK) return sqlError(db, "open");
  sqlite3_busy_timeout(db, 5000);
  Statement version(db, "PRAGMA user_version");
  if (version.step() != SQLITE_ROW) return sqlError(db, "read the version");
  // A catalogue of before the kept runs holds none.
  if (version.integer(0) < 5) return std::optional<KeptRun>();
  auto runs = readKeptRuns(db, 1, false);
  if (!runs) return runs.error();
  if (runs->empty()) return std::optional<KeptRun>();
  return std::optional<KeptRun>(std::move(runs->front()));
}

}  // namespace tovrin::catalog
