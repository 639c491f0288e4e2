#include "catalog/catalog.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "catalog/sql_statement.h"
#include "core/content_hash.h"
#include "platform/sync_files.h"
#include "version.h"

namespace tovrin::catalog {
namespace {

// Each step brings the schema from the version before it to the next: a catalogue of any
// older version goes through the steps after its own. A step is never changed once released.
constexpr const char* kMigrations[] = {
    // 1: runs, posts as listed, and saved files.
    R"sql(
      CREATE TABLE runs(
        id INTEGER PRIMARY KEY,
        started_at INTEGER NOT NULL,  -- milliseconds since 1970, UTC
        ended_at INTEGER,
        end TEXT,                     -- finished, failed, stopped; NULL: running or killed
        program TEXT NOT NULL
      );
      CREATE TABLE posts(
        id TEXT PRIMARY KEY NOT NULL,
        created_at INTEGER NOT NULL,  -- milliseconds since 1970, UTC
        title TEXT NOT NULL,
        position INTEGER NOT NULL,    -- in the list of its last run, from 0
        record TEXT NOT NULL,         -- the post's JSON object as the service sent it
        has_media INTEGER NOT NULL,
        first_run INTEGER NOT NULL REFERENCES runs(id),
        last_run INTEGER NOT NULL REFERENCES runs(id),
        listed INTEGER NOT NULL DEFAULT 1,  -- 0: the service no longer lists it
        outcome TEXT,                 -- saved, skipped, not saved
        outcome_reason TEXT,
        outcome_detail TEXT,
        outcome_run INTEGER REFERENCES runs(id)
      );
      CREATE TABLE files(
        post_id TEXT NOT NULL,
        name TEXT NOT NULL,           -- in the home's folder
        kind TEXT,                    -- photo, video; NULL: found by name, saved before
        size INTEGER NOT NULL,
        hash_algorithm TEXT NOT NULL,
        hash TEXT NOT NULL,
        saved_at INTEGER NOT NULL,    -- milliseconds since 1970, UTC
        run INTEGER NOT NULL REFERENCES runs(id),
        PRIMARY KEY(post_id, name)
      );
    )sql",
    // 2: what the last check of each file found, and the files that stand for their post's
    // media now. A file saved again by a later run (under another name: the time stamp of
    // another time zone) takes the place of the one before it, and one found by name in an
    // older backup gives way to anything saved after it; the rows it replaced stay, as history.
    R"sql(
      ALTER TABLE files ADD COLUMN checked_at INTEGER;
      ALTER TABLE files ADD COLUMN check_result TEXT;  -- whole, missing, changed
      -- The boot the file was written in, until its data is known to be on disk; NULL then.
      ALTER TABLE files ADD COLUMN unsynced_boot TEXT;
      CREATE VIEW current_files AS
        SELECT * FROM files WHERE NOT EXISTS (
          SELECT 1 FROM files later WHERE later.post_id = files.post_id
            AND later.run > files.run AND (files.kind IS NULL OR later.kind = files.kind));
    )sql",
    // 3: the album's thumbnails, each made from one state of its file: one whose file has
    // changed since is made again, and one that could not be made is not tried again.
    R"sql(
      CREATE TABLE thumbnails(
        post_id TEXT NOT NULL,
        name TEXT NOT NULL,           -- the file's, in the home's folder
        source_hash TEXT NOT NULL,    -- the file's hash when it was made
        result TEXT NOT NULL,         -- made; or why not: not an image, too large, damaged, ...
        width INTEGER,
        height INTEGER,
        PRIMARY KEY(post_id, name)
      );
    )sql",
    // 4: earlier files kept as versions, and the address each file was fetched from. A file
    // that a later one of other bytes took the place of is moved under .tovrin/versions/, and
    // its row follows it there, marked superseded: it is no post's current file any more, and
    // is checked as any other.
    R"sql(
      ALTER TABLE files ADD COLUMN source TEXT;  -- NULL: not known (saved before this column)
      ALTER TABLE files ADD COLUMN superseded_at INTEGER;  -- milliseconds since 1970, UTC
      DROP VIEW current_files;
      CREATE VIEW current_files AS
        SELECT * FROM files WHERE superseded_at IS NULL AND NOT EXISTS (
          SELECT 1 FROM files later WHERE later.post_id = files.post_id
            AND later.run > files.run AND (files.kind IS NULL OR later.kind = files.kind));
    )sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// The statements of every post, prepared once (see Catalog::prepared).
constexpr const char* kUpsertPost = R"sql(
    INSERT INTO posts(id, created_at, title, position, record, has_media, first_run, last_run)
    VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)
    ON CONFLICT(id) DO UPDATE SET created_at = ?2, title = ?3, position = ?4, record = ?5,
      has_media = ?6, last_run = ?7, listed = 1
  )sql";
constexpr const char* kUpsertFile = R"sql(
    INSERT OR REPLACE INTO files(post_id, name, kind, size, hash_algorithm, hash, saved_at, run,
                                 unsynced_boot, source)
    VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
  )sql";
// A file that stayed as it was: only the address it now stands for.
constexpr const char* kKeepFile = R"sql(
    UPDATE files SET source = ?6
    WHERE post_id = ?1 AND name = ?2 AND size = ?3 AND hash_algorithm = ?4 AND hash = ?5
      AND superseded_at IS NULL
  )sql";
constexpr const char* kSupersedeFile = R"sql(
    UPDATE files SET name = ?3, superseded_at = ?4, size = ?5, hash_algorithm = ?6, hash = ?7
    WHERE post_id = ?1 AND name = ?2 AND superseded_at IS NULL
  )sql";
constexpr const char* kInsertVersion = R"sql(
    INSERT OR REPLACE INTO files(post_id, name, kind, size, hash_algorithm, hash, saved_at, run,
                                 superseded_at)
    VALUES(?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, ?6)
  )sql";
constexpr const char* kSetOutcome = R"sql(
    UPDATE posts SET outcome = ?2, outcome_reason = ?3, outcome_detail = ?4, outcome_run = ?5
    WHERE id = ?1
  )sql";

// In write-ahead logging a commit waits for no disk, and the log is synced when it is copied
// back into the database: once it has grown to 40 MB (rather than SQLite's 4 MB, which a run of
// a few thousand posts passed mid-run, every copy waiting for the disk twice), and when the
// catalogue is closed.
constexpr const char* kRunSettings = "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=10000;";

// Another process may read the catalogue (a user's sqlite3); its locks are brief.
constexpr int kBusyTimeoutMs = 5000;

Status execOn(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Error e{ErrorKind::disk, std::string("catalog: ") + (message ? message : "error")};
    sqlite3_free(message);
    return e;
  }
  return {};
}

// The home's lock: a file beside the catalogue, locked for as long as a run holds the home.
// Not the catalogue itself: closing any descriptor of a database file drops SQLite's own locks
// on it.
Result<int> lockHome(const std::string& folder) {
  const std::string path = folder + "/lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open " + path, errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Error{ErrorKind::input, "busy"};
    return systemError("lock " + path, err);
  }
  return fd;
}

// Why the home's lock in `folder` was not had: another run holds it, or it cannot be taken.
Opened cannotLock(const Error& error, const std::string& folder) {
  const bool busy = error.kind == ErrorKind::input;
  return {nullptr, OpenError{busy ? OpenFailure::busy : OpenFailure::unusable,
                             busy ? folder : error.message}};
}

std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

// Moves a damaged catalogue (and its log) out of the way under a name of its own, so that
// nothing of it is lost and a new one can start. The new name, or an error.
Result<std::string> setAside(const std::string& path) {
  std::string aside = path + ".damaged-" + localStamp();
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    aside = path + ".damaged-" + localStamp() + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) return systemError("rename " + path, errno);
  (void)::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  (void)::unlink((path + "-shm").c_str());
  return aside;
}

enum class Health { sound, damaged, failed };

// Whether the file is a catalogue SQLite can read whole, and its schema version.
Health examine(sqlite3* db, int& version, Error& error) {
  Statement v(db, "PRAGMA user_version");
  const int rc = v.step();
  if (rc != SQLITE_ROW) {
    const int code = sqlite3_errcode(db) & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return Health::damaged;
    error = sqlError(db, "read");
    return Health::failed;
  }
  version = static_cast<int>(v.integer(0));
  Statement check(db, "PRAGMA quick_check");
  if (check.step() != SQLITE_ROW) {
    const int code = sqlite3_errcode(db) & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return Health::damaged;
    error = sqlError(db, "check");
    return Health::failed;
  }
  return check.text(0) == "ok" ? Health::sound : Health::damaged;
}

}  // namespace

std::string catalogPath(const std::string& homeFolder) {
  return homeFolder + "/.tovrin/catalog.sqlite";
}

Status Catalog::createSchema(sqlite3* db, int version) {
  Statement v(db, "PRAGMA user_version");
  if (v.step() != SQLITE_ROW) return sqlError(db, "read the version");
  for (int from = static_cast<int>(v.integer(0)); from < version; ++from) {
    const std::string step = std::string("BEGIN IMMEDIATE;") + kMigrations[from] +
                             "PRAGMA user_version = " + std::to_string(from + 1) + ";COMMIT;";
    if (Status s = execOn(db, step.c_str()); !s) {
      (void)execOn(db, "ROLLBACK");
      return s;
    }
  }
  return {};
}

Opened Catalog::open(const std::string& homeFolder) {
  const std::string folder = homeFolder + "/.tovrin";
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return {nullptr,
            OpenError{OpenFailure::unusable, systemError("mkdir " + folder, errno).message}};
  }
  auto lock = lockHome(folder);
  if (!lock) return cannotLock(lock.error(), folder);
  const std::string path = catalogPath(homeFolder);
  std::string asideTo;
  for (int attempt = 0;; ++attempt) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto fail = [&](OpenFailure kind, std::string message) -> Opened {
      sqlite3_close(db);
      ::close(lock.value());
      return {nullptr, OpenError{kind, std::move(message)}, asideTo};
    };
    if (rc != SQLITE_OK) return fail(OpenFailure::unusable, sqlError(db, "open").message);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    int version = 0;
    Error error{ErrorKind::disk, ""};
    const Health health = examine(db, version, error);
    if (health == Health::failed) return fail(OpenFailure::unusable, error.message);
    if (health == Health::damaged) {
      sqlite3_close(db);
      db = nullptr;
      auto aside = setAside(path);
      if (!aside || attempt > 0) {
        return fail(OpenFailure::unusable, aside ? "damaged" : aside.error().message);
      }
      asideTo = aside.value();
      continue;
    }
    // Checked before anything is written: a newer program's catalogue is never touched.
    if (version > kSchemaVersion) {
      return fail(OpenFailure::newer, "version " + std::to_string(version));
    }
    // A new catalogue holds nothing yet: should the power fail while it is made, the next run
    // finds it damaged and starts anew, losing nothing. So it is made without waiting for the
    // disk; one that holds a record is brought up to date waiting as for any commit.
    if (Status s = execOn(db, version == 0 ? "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;"
                                           : "PRAGMA synchronous=NORMAL; PRAGMA journal_mode=WAL;");
        !s) {
      return fail(OpenFailure::unusable, s.error().message);
    }
    if (Status s = createSchema(db, kSchemaVersion); !s) {
      return fail(OpenFailure::unusable, s.error().message);
    }
    if (Status s = execOn(db, kRunSettings); !s) {
      return fail(OpenFailure::unusable, s.error().message);
    }
    return opened(db, lock.value(), homeFolder, asideTo);
  }
}

Opened Catalog::openToCheck(const std::string& homeFolder) {
  const std::string path = catalogPath(homeFolder);
  if (::access(path.c_str(), F_OK) != 0) {
    return {nullptr, OpenError{OpenFailure::unusable, systemError(path, errno).message}};
  }
  auto lock = lockHome(homeFolder + "/.tovrin");
  if (!lock) return cannotLock(lock.error(), homeFolder + "/.tovrin");
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](OpenFailure kind, std::string message) -> Opened {
    sqlite3_close(db);
    ::close(lock.value());
    return {nullptr, OpenError{kind, std::move(message)}};
  };
  if (rc != SQLITE_OK) return fail(OpenFailure::unusable, sqlError(db, "open").message);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  int version = 0;
  Error error{ErrorKind::disk, ""};
  const Health health = examine(db, version, error);
  if (health == Health::damaged) return fail(OpenFailure::unusable, path + ": damaged");
  if (health == Health::failed) return fail(OpenFailure::unusable, error.message);
  if (version > kSchemaVersion) {
    return fail(OpenFailure::newer, "version " + std::to_string(version));
  }
  if (Status s = execOn(db, kRunSettings); !s) {
    return fail(OpenFailure::unusable, s.error().message);
  }
  if (version < kSchemaVersion) {
    if (Status s = createSchema(db, kSchemaVersion); !s) {
      return fail(OpenFailure::unusable, s.error().message);
    }
  }
  return opened(db, lock.value(), homeFolder, {});
}

Catalog::Catalog(sqlite3* db, int lockFd, std::string homeFolder)
    : db_(db), lockFd_(lockFd), homeFolder_(std::move(homeFolder)), boot_(platform::bootID()) {
  // The log is left for the next opening rather than copied back when the run ends: the copy
  // waits for the disk twice, as long as the rest of a small run's record took. What the log
  // holds is the catalogue's all the same, for every reader.
  (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Opened Catalog::opened(sqlite3* db, int lockFd, const std::string& homeFolder,
                       std::string setAside) {
  std::unique_ptr<Catalog> catalog(new Catalog(db, lockFd, homeFolder));
  // Files that stay unsettled (the sync failed) are fetched again rather than trusted.
  (void)catalog->settleUnsynced();
  return {std::move(catalog), std::nullopt, std::move(setAside)};
}

// Files written in another boot than ?1 (every unsynced one when this boot's ID is unknown).
constexpr std::string_view kOfAnEarlierBoot =
    " WHERE unsynced_boot IS NOT NULL AND (?1 = '' OR unsynced_boot <> ?1)";

Status Catalog::settleUnsynced() {
  Statement boots(db_, "SELECT DISTINCT unsynced_boot FROM files WHERE unsynced_boot IS NOT NULL");
  bool thisBoot = false;
  bool earlierBoot = false;
  while (boots.step() == SQLITE_ROW) {
    (boots.text(0) == boot_ && !boot_.empty() ? thisBoot : earlierBoot) = true;
  }
  if (!thisBoot && !earlierBoot) return {};
  if (Status s = beginIfNeeded(); !s) return s;
  if (thisBoot) {
    const int folder = ::open(homeFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Status synced = folder < 0 ? Status(systemError("open " + homeFolder_, errno))
                               : platform::syncFileSystem(folder);
    if (folder >= 0) ::close(folder);
    if (synced) {
      Statement settle(db_, "UPDATE files SET unsynced_boot = NULL WHERE unsynced_boot = ?");
      settle.bind(1, boot_);
      if (settle.step() != SQLITE_DONE) return sqlError(db_, "settle the files");
    }
  }
  if (earlierBoot) {
    // Whatever a crash left: a file whose bytes are not those that were written counts as
    // changed, and an incremental run fetches it again.
    std::vector<std::pair<FileRecord, CheckResult>> checked;
    Statement select(db_,
                     (std::string("SELECT post_id, name, size, hash_algorithm, hash FROM files") +=
                      kOfAnEarlierBoot)
                         .c_str());
    select.bind(1, boot_);
    while (select.step() == SQLITE_ROW) {
      FileRecord file{select.text(0),
                      select.text(1),
                      static_cast<std::uint64_t>(select.integer(2)),
                      {select.text(3), select.text(4)}};
      const std::string path = homeFolder_ + "/" + file.name;
      struct stat st {};
      CheckResult result = CheckResult::missing;
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        auto digest = hashFile(path, file.digest.algorithm);
        result = digest && static_cast<std::uint64_t>(st.st_size) == file.bytes &&
                         digest.value() == file.digest
                     ? CheckResult::whole
                     : CheckResult::changed;
      }
      checked.emplace_back(std::move(file), result);
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    for (const auto& [file, result] : checked) {
      if (Status s = setChecked(file, result, now); !s) return s;
    }
    Statement settle(
        db_, (std::string("UPDATE files SET unsynced_boot = NULL") += kOfAnEarlierBoot).c_str());
    settle.bind(1, boot_);
    if (settle.step() != SQLITE_DONE) return sqlError(db_, "settle the files");
  }
  return commit();
}

Catalog::~Catalog() {
  if (inTransaction_) (void)commit();
  for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
  ::close(lockFd_);  // last: the home is free only once the catalogue is closed
}

sqlite3_stmt* Catalog::prepared(const char* sql) {
  sqlite3_stmt*& statement = statements_[sql];
  if (!statement) {
    (void)sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  }
  return statement;
}

Status Catalog::exec(const char* sql) {
  return execOn(db_, sql);
}

Status Catalog::beginIfNeeded() {
  if (inTransaction_) return {};
  if (Status s = exec("BEGIN IMMEDIATE"); !s) return s;
  inTransaction_ = true;
  return {};
}

Status Catalog::commit() {
  if (!inTransaction_) return {};
  inTransaction_ = false;
  return exec("COMMIT");
}

Status Catalog::beginRun(std::int64_t nowMillis) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement insert(db_, "INSERT INTO runs(started_at, program) VALUES(?, ?)");
  insert.bind(1, nowMillis).bind(2, std::string_view(version::kProgramName));
  if (insert.step() != SQLITE_DONE) return sqlError(db_, "begin a run");
  run_ = sqlite3_last_insert_rowid(db_);
  return commit();
}

Status Catalog::listPosts(const std::vector<Post>& posts, std::size_t position) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement upsert(prepared(kUpsertPost));
  if (!upsert.ok()) return sqlError(db_, "list posts");
  for (const Post& post : posts) {
    upsert.bind(1, post.id)
        .bind(2, post.createdAt)
        .bind(3, post.title)
        .bind(4, static_cast<std::int64_t>(position++))
        .bind(5, post.record)
        .bind(6, std::int64_t{post.hasPhoto() || post.hasVideo()})
        .bind(7, run_);
    if (upsert.step() != SQLITE_DONE) return sqlError(db_, "list a post");
    upsert.reset();
  }
  return {};
}

Status Catalog::saveFile(const FileRecord& file, std::optional<MediaKind> kind,
                         std::int64_t savedAtMillis, std::string_view source) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement upsert(prepared(kUpsertFile));
  upsert.bind(1, file.postID).bind(2, file.name);
  if (kind) {
    upsert.bind(3, std::string_view(*kind == MediaKind::video ? "video" : "photo"));
  } else {
    upsert.bindNull(3);
  }
  upsert.bind(4, static_cast<std::int64_t>(file.bytes))
      .bind(5, file.digest.algorithm)
      .bind(6, file.digest.hex)
      .bind(7, savedAtMillis)
      .bind(8, run_)
      .bind(9, boot_);
  if (source.empty()) {
    upsert.bindNull(10);
  } else {
    upsert.bind(10, source);
  }
  if (upsert.step() != SQLITE_DONE) return sqlError(db_, "record a file");
  return {};
}

Status Catalog::keepFile(const FileRecord& file, std::optional<MediaKind> kind,
                         std::int64_t savedAtMillis, std::string_view source) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement update(prepared(kKeepFile));
  update.bind(1, file.postID)
      .bind(2, file.name)
      .bind(3, static_cast<std::int64_t>(file.bytes))
      .bind(4, file.digest.algorithm)
      .bind(5, file.digest.hex);
  if (source.empty()) {
    update.bindNull(6);
  } else {
    update.bind(6, source);
  }
  if (update.step() != SQLITE_DONE) return sqlError(db_, "record a file");
  // No row of these bytes: the file was one the record did not know, or knew otherwise.
  if (sqlite3_changes(db_) == 0) return saveFile(file, kind, savedAtMillis, source);
  return {};
}

Status Catalog::supersedeFile(const FileRecord& version, const std::string& name,
                              std::int64_t nowMillis) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement update(prepared(kSupersedeFile));
  update.bind(1, version.postID)
      .bind(2, name)
      .bind(3, version.name)
      .bind(4, nowMillis)
      .bind(5, static_cast<std::int64_t>(version.bytes))
      .bind(6, version.digest.algorithm)
      .bind(7, version.digest.hex);
  if (update.step() != SQLITE_DONE) return sqlError(db_, "record a version");
  if (sqlite3_changes(db_) != 0) return {};
  // A file the record did not know (an older program's): kept with what was found of it.
  Statement insert(prepared(kInsertVersion));
  insert.bind(1, version.postID)
      .bind(2, version.name)
      .bind(3, static_cast<std::int64_t>(version.bytes))
      .bind(4, version.digest.algorithm)
      .bind(5, version.digest.hex)
      .bind(6, nowMillis)
      .bind(7, run_);
  if (insert.step() != SQLITE_DONE) return sqlError(db_, "record a version");
  return {};
}

Status Catalog::setOutcome(const std::string& postID, const PostOutcome& outcome) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement update(prepared(kSetOutcome));
  update.bind(1, postID).bind(2, outcome.outcome).bind(5, run_);
  // Nothing to say is a null, not an empty text.
  for (auto [column, text] : {std::pair{3, &outcome.reason}, std::pair{4, &outcome.detail}}) {
    if (text->empty()) {
      update.bindNull(column);
    } else {
      update.bind(column, *text);
    }
  }
  if (update.step() != SQLITE_DONE) return sqlError(db_, "record an outcome");
  return {};
}

Status Catalog::endRun(RunEnd end, bool listWhole, std::int64_t nowMillis) {
  if (Status s = beginIfNeeded(); !s) return s;
  if (listWhole) {
    Statement unlisted(db_, "UPDATE posts SET listed = 0 WHERE last_run <> ?");
    unlisted.bind(1, run_);
    if (unlisted.step() != SQLITE_DONE) return sqlError(db_, "mark the posts no longer listed");
  }
  static constexpr const char* kEnds[] = {"finished", "failed", "stopped"};
  Statement update(db_, "UPDATE runs SET ended_at = ?, end = ? WHERE id = ?");
  update.bind(1, nowMillis).bind(2, std::string_view(kEnds[static_cast<int>(end)])).bind(3, run_);
  if (update.step() != SQLITE_DONE) return sqlError(db_, "end the run");
  return commit();
}

std::map<std::string, std::vector<job::RecordedFile>, std::less<>> Catalog::recordedFiles() const {
  std::map<std::string, std::vector<job::RecordedFile>, std::less<>> files;
  Statement select(db_, R"sql(
    SELECT post_id, name, size,
           coalesce(check_result, 'whole') <> 'whole' OR unsynced_boot IS NOT NULL,
           kind, coalesce(source, '')
    FROM current_files ORDER BY saved_at, name
  )sql");
  while (select.step() == SQLITE_ROW) {
    job::RecordedFile file{select.text(1), static_cast<std::uint64_t>(select.integer(2)),
                           select.integer(3) != 0, std::nullopt, select.text(5)};
    if (!select.isNull(4)) {
      file.kind = select.text(4) == "video" ? MediaKind::video : MediaKind::photo;
    }
    files[select.text(0)].push_back(std::move(file));
  }
  return files;
}

Result<std::vector<FileRecord>> Catalog::files() const {
  std::vector<FileRecord> files;
  Statement select(db_, R"sql(
    SELECT f.post_id, f.name, f.size, f.hash_algorithm, f.hash FROM (
      SELECT post_id, name, size, hash_algorithm, hash, saved_at FROM current_files
      UNION ALL
      SELECT post_id, name, size, hash_algorithm, hash, saved_at FROM files
      WHERE superseded_at IS NOT NULL
    ) f
    LEFT JOIN posts p ON p.id = f.post_id
    ORDER BY p.position, f.saved_at, f.name
  )sql");
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    files.push_back({select.text(0),
                     select.text(1),
                     static_cast<std::uint64_t>(select.integer(2)),
                     {select.text(3), select.text(4)}});
  }
  if (rc != SQLITE_DONE) return sqlError(db_, "read the files");
  return files;
}

Status Catalog::setChecked(const FileRecord& file, CheckResult result, std::int64_t nowMillis) {
  if (Status s = beginIfNeeded(); !s) return s;
  static constexpr const char* kResults[] = {"whole", "missing", "changed"};
  Statement update(
      db_, "UPDATE files SET checked_at = ?, check_result = ? WHERE post_id = ? AND name = ?");
  update.bind(1, nowMillis)
      .bind(2, std::string_view(kResults[static_cast<int>(result)]))
      .bind(3, file.postID)
      .bind(4, file.name);
  if (update.step() != SQLITE_DONE) return sqlError(db_, "record a check");
  return {};
}

}  // namespace tovrin::catalog
