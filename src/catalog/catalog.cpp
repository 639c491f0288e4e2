#include "catalog/catalog.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <utility>

#include "catalog/sql_statement.h"
#include "catalog/stored_words.h"
#include "core/content_hash.h"
#include "core/text.h"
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
    // 5: the unattended runs kept with their log lines, so that a run nobody watched can still be
    // read; only the last few are kept (kKeptRunsPerHome).
    R"sql(
      CREATE TABLE kept_runs(
        id INTEGER PRIMARY KEY,
        run INTEGER REFERENCES runs(id),  -- NULL: the run never began in the catalogue
        started_at INTEGER NOT NULL,  -- milliseconds since 1970, UTC
        ended_at INTEGER NOT NULL,
        result TEXT NOT NULL,         -- saved, incomplete, failed, stopped
        posts INTEGER NOT NULL,
        saved INTEGER NOT NULL,
        skipped INTEGER NOT NULL,
        not_saved INTEGER NOT NULL,
        lines_left_out INTEGER NOT NULL
      );
      CREATE TABLE kept_run_lines(
        kept_run INTEGER NOT NULL REFERENCES kept_runs(id),
        position INTEGER NOT NULL,    -- from 0, in the order the run said them
        line TEXT NOT NULL,
        PRIMARY KEY(kept_run, position)
      );
    )sql",
    // 6: the time before which the service asked for no request of this home, when it asked a
    // run for a longer wait than a run gives. One row at most: the latest such wait.
    R"sql(
      CREATE TABLE service_wait(
        id INTEGER PRIMARY KEY CHECK(id = 1),
        until INTEGER NOT NULL        -- milliseconds since 1970, UTC
      );
    )sql",
    // 7: the media whose transfer broke off, kept in a part in the folder for the next attempt
    // to go on from; a row goes once its file is saved. What the part holds is its size on disk.
    R"sql(
      CREATE TABLE partial_transfers(
        post_id TEXT NOT NULL,
        kind TEXT NOT NULL,           -- photo, video
        address TEXT NOT NULL,        -- what was asked for
        validator TEXT NOT NULL,      -- the answer's ETag, else its Last-Modified
        length INTEGER NOT NULL,      -- the whole file's, as announced
        part_name TEXT NOT NULL,      -- in the home's folder
        started_at INTEGER NOT NULL,  -- milliseconds since 1970, UTC
        PRIMARY KEY(post_id, kind)
      );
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
    UPDATE files SET source = ?6, run = ?7, unsynced_boot = ?8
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

Status execOn(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
    Error e{sqlKind(db, rc), std::string("catalog: ") + (message ? message : "error")};
    sqlite3_free(message);
    return e;
  }
  return {};
}

int (*lockCall)(int fd, int operation) = ::flock;

std::string hostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// Whether the lock file at `path` was left by a run that is gone: one of this host whose process
// no longer exists, or one that never got its process ID written (killed at once) a while ago. A
// lock of another host (a shared folder) cannot be told from a live one.
bool isStale(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  std::string host;
  if (in >> pid >> host && pid > 0) {
    return host == hostName() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_mtime + 60 < std::time(nullptr);
}

// Where the file system has no locks (NFS without its lock manager, some SMB shares): a file
// made only if there is none, holding "PID HOST", and removed when the home is freed. One left
// by a run that was killed is taken over.
Result<std::string> lockByFile(const std::string& folder) {
  const std::string path = folder + "/lock.pid";
  const std::string self = std::to_string(::getpid()) + " " + hostName() + "\n";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written = ::write(fd, self.data(), self.size()) == std::ssize(self);
      const int err = errno;
      ::close(fd);
      if (written) return path;
      (void)::unlink(path.c_str());
      return systemError("write " + path, err);
    }
    if (errno != EEXIST) return systemError("open " + path, errno);
    if (!isStale(path)) break;
    (void)::unlink(path.c_str());
  }
  return Error{ErrorKind::inUse, folder};
}

}  // namespace

// The home's lock, and the wait of the catalogue's connection for another program's locks,
// given up together with the catalogue.
struct Catalog::Holding {
  int lockFd = -1;
  std::string lockFile{};  // where the file system has no locks
  BusyWait wait{};
  bool told = false;
  std::chrono::milliseconds waited{};
  bool readOnly = false;

  Holding() = default;
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  ~Holding() {
    if (lockFd >= 0) ::close(lockFd);
    if (!lockFile.empty()) (void)::unlink(lockFile.c_str());
  }
};

namespace {

// SQLite's busy handler: waits, a little longer each time, for as long as the holding allows,
// and tells once that it waits. `count` starts at 0 for every lock waited for.
int waitWhileBusy(void* context, int count) {
  auto& h = *static_cast<Catalog::Holding*>(context);
  if (count == 0) h.waited = {};
  if (h.waited >= h.wait.limit) return 0;
  if (!h.told && h.waited >= h.wait.tellAfter) {
    h.told = true;
    if (h.wait.waiting) h.wait.waiting();
  }
  const auto step =
      std::min(std::chrono::milliseconds(10 * std::min(count + 1, 10)), h.wait.limit - h.waited);
  std::this_thread::sleep_for(step);
  h.waited += step;
  return 1;
}

// The home's lock: a file beside the catalogue, locked for as long as a run holds the home.
// Not the catalogue itself: closing any descriptor of a database file drops SQLite's own locks
// on it.
Result<std::unique_ptr<Catalog::Holding>> lockHome(const std::string& folder) {
  auto holding = std::make_unique<Catalog::Holding>();
  const std::string path = folder + "/lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open " + path, errno);
  holding->lockFd = fd;
  int rc;
  do {
    rc = lockCall(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return Error{ErrorKind::inUse, folder};
    if (err != ENOLCK && err != ENOTSUP && err != EOPNOTSUPP) {
      return systemError("lock " + path, err);
    }
    auto file = lockByFile(folder);
    if (!file) return file.error();
    holding->lockFile = file.value();
  }
  return holding;
}

// The path as SQLite's URI of it, with `query`: an absolute path after an empty authority, so
// that one beginning with "//" is not read as a host.
std::string uriOf(const std::string& path, const char* query) {
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?" + query;
}

// Moves a damaged catalogue (and its log) out of the way under a name of its own, so that
// nothing of it is lost and a new one can start. The new name, or an error.
Result<std::string> setAside(const std::string& path) {
  std::string aside = path + ".damaged-" + text::localStampNow();
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    aside = path + ".damaged-" + text::localStampNow() + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) return systemError("rename " + path, errno);
  (void)::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  (void)::unlink((path + "-shm").c_str());
  return aside;
}

enum class Health { sound, damaged, failed };

// Whether the file is a catalogue SQLite can read whole, and its schema version. `error` says
// why it could not be read; SQLite's own word that the file is damaged makes it damaged.
Health examine(sqlite3* db, int& version, Error& error) {
  Statement v(db, "PRAGMA user_version");
  const int rc = v.step();
  if (rc != SQLITE_ROW) {
    error = sqlError(db, "read");
    return error.kind == ErrorKind::damaged ? Health::damaged : Health::failed;
  }
  version = static_cast<int>(v.integer(0));
  // No version of the program wrote one below 0: a bit flipped in the header, which the check of
  // the pages does not read.
  if (version < 0) return Health::damaged;
  Statement check(db, "PRAGMA quick_check");
  if (check.step() != SQLITE_ROW) {
    error = sqlError(db, "check");
    return error.kind == ErrorKind::damaged ? Health::damaged : Health::failed;
  }
  return check.text(0) == "ok" ? Health::sound : Health::damaged;
}

// Opens the catalogue at `path` for a check, read and written, or only read when `holding` says
// so, and examines it: `db` and the schema's `version`, or why it cannot be used (then `db` is
// for the caller to close).
Status openExamined(const std::string& path, Catalog::Holding& holding, sqlite3*& db,
                    int& version) {
  Health health = Health::failed;
  Error error{ErrorKind::disk, ""};
  // Read-only, SQLite still needs the log's index beside the catalogue; where that cannot be
  // made either, the catalogue is read as a file nobody changes, without its log (which a run
  // copies back into it at its end).
  for (const char* query : {"mode=ro", "immutable=1"}) {
    sqlite3_close(db);
    db = nullptr;
    const int flags =
        holding.readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
    const std::string name = holding.readOnly ? uriOf(path, query) : path;
    if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error = sqlError(db, "open");
      health = Health::failed;
    } else {
      sqlite3_busy_handler(db, waitWhileBusy, &holding);
      health = examine(db, version, error);
    }
    if (!holding.readOnly || health != Health::failed || error.kind == ErrorKind::busy) break;
  }
  if (health == Health::damaged) return Error{ErrorKind::damaged, path + ": damaged"};
  if (health == Health::failed) return error;
  if (version > kSchemaVersion) {
    return Error{ErrorKind::tooNew, "version " + std::to_string(version)};
  }
  return {};
}

// Brings the catalogue from the schema version it holds to `version`, one migration at a time, each
// in a transaction of its own.
Status createSchema(sqlite3* db, int version) {
  Statement v(db, "PRAGMA user_version");
  if (v.step() != SQLITE_ROW) return sqlError(db, "read the version");
  const std::int64_t current = v.integer(0);
  if (current < 0 || current > kSchemaVersion) {
    return Error{ErrorKind::damaged, "catalog: no schema of version " + std::to_string(current)};
  }
  for (int from = static_cast<int>(current); from < version; ++from) {
    const std::string step = std::string("BEGIN IMMEDIATE;") + kMigrations[from] +
                             "PRAGMA user_version = " + std::to_string(from + 1) + ";COMMIT;";
    if (Status s = execOn(db, step.c_str()); !s) {
      (void)execOn(db, "ROLLBACK");
      return s;
    }
  }
  return {};
}

}  // namespace

std::string_view wordOf(PostResult result) {
  switch (result) {
    case PostResult::none:
      return "";
    case PostResult::saved:
      return "saved";
    case PostResult::skipped:
      return "skipped";
    case PostResult::notSaved:
      return "not saved";
    case PostResult::other:
      break;
  }
  return "other";
}

PostResult postResultOf(std::string_view word) {
  return valueOfWord<PostResult>(word);
}

std::string_view wordOf(PostReason reason) {
  switch (reason) {
    case PostReason::none:
      return "";
    case PostReason::savedBefore:
      return "saved before";
    // The sentence the downloader once gave as its reason.
    case PostReason::flash:
      return "Flash content is not saved";
    case PostReason::refused:
      return "refused";
    case PostReason::unconfirmed:
      return "unconfirmed";
    // An error's reason is the name of its kind.
    case PostReason::stopped:
      return kindName(ErrorKind::stopped);
    case PostReason::network:
      return kindName(ErrorKind::network);
    case PostReason::timeout:
      return kindName(ErrorKind::timeout);
    case PostReason::tooLarge:
      return kindName(ErrorKind::tooLarge);
    case PostReason::badAnswer:
      return kindName(ErrorKind::badAnswer);
    case PostReason::disk:
      return kindName(ErrorKind::disk);
    case PostReason::diskFull:
      return kindName(ErrorKind::diskFull);
    case PostReason::unwritable:
      return kindName(ErrorKind::unwritable);
    case PostReason::input:
      return kindName(ErrorKind::input);
    case PostReason::busy:
      return kindName(ErrorKind::busy);
    case PostReason::damaged:
      return kindName(ErrorKind::damaged);
    case PostReason::inUse:
      return kindName(ErrorKind::inUse);
    case PostReason::tooNew:
      return kindName(ErrorKind::tooNew);
    case PostReason::other:
      break;
  }
  return "other";
}

PostReason postReasonOf(std::string_view word) {
  return valueOfWord<PostReason>(word);
}

std::string catalogPath(const std::string& homeFolder) {
  return homeFolder + "/.tovrin/catalog.sqlite";
}

Status Catalog::createSchemaAt(const std::string& dbPath, int version) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Status s = rc == SQLITE_OK ? createSchema(db, version) : Status(sqlError(db, "open"));
  sqlite3_close(db);
  return s;
}

bool refusesRun(const Error& error) {
  return error.kind == ErrorKind::inUse || error.kind == ErrorKind::tooNew ||
         error.kind == ErrorKind::busy;
}

Result<Opened> Catalog::open(const std::string& homeFolder, BusyWait wait) {
  const std::string folder = homeFolder + "/.tovrin";
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return systemError("mkdir " + folder, errno);
  }
  auto lock = lockHome(folder);
  if (!lock) return lock.error();
  std::unique_ptr<Holding> holding = std::move(lock.value());
  holding->wait = std::move(wait);
  const std::string path = catalogPath(homeFolder);
  std::string asideTo;
  for (int attempt = 0;; ++attempt) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto fail = [&](Error error) -> Result<Opened> {
      sqlite3_close(db);
      return error;
    };
    if (rc != SQLITE_OK) return fail(sqlError(db, "open"));
    sqlite3_busy_handler(db, waitWhileBusy, holding.get());
    int version = 0;
    Error error{ErrorKind::disk, ""};
    const Health health = examine(db, version, error);
    if (health == Health::failed) return fail(error);
    if (health == Health::damaged) {
      sqlite3_close(db);
      db = nullptr;
      auto aside = setAside(path);
      if (!aside || attempt > 0)
        return fail(aside ? Error{ErrorKind::damaged, "damaged"} : aside.error());
      asideTo = aside.value();
      continue;
    }
    // Checked before anything is written: a newer program's catalogue is never touched.
    if (version > kSchemaVersion) {
      return fail({ErrorKind::tooNew, "version " + std::to_string(version)});
    }
    // A new catalogue holds nothing yet: should the power fail while it is made, the next run
    // finds it damaged and starts anew, losing nothing. So it is made without waiting for the
    // disk; one that holds a record is brought up to date waiting as for any commit.
    if (Status s = execOn(db, version == 0 ? "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;"
                                           : "PRAGMA synchronous=NORMAL; PRAGMA journal_mode=WAL;");
        !s) {
      return fail(s.error());
    }
    if (Status s = createSchema(db, kSchemaVersion); !s) return fail(s.error());
    if (Status s = execOn(db, kRunSettings); !s) return fail(s.error());
    return opened(db, std::move(holding), homeFolder, asideTo);
  }
}

Result<Opened> Catalog::openToCheck(const std::string& homeFolder, BusyWait wait) {
  const std::string path = catalogPath(homeFolder);
  if (::access(path.c_str(), F_OK) != 0) return systemError(path, errno);
  auto lock = lockHome(homeFolder + "/.tovrin");
  // Where nothing can be written (a disk mounted read-only, a home of another user) no run can
  // change the home either: its files are checked all the same, from a catalogue only read.
  std::unique_ptr<Holding> holding;
  if (lock) {
    holding = std::move(lock.value());
  } else if (lock.error().kind == ErrorKind::unwritable) {
    holding = std::make_unique<Holding>();
    holding->readOnly = true;
  } else {
    return lock.error();
  }
  holding->wait = std::move(wait);
  sqlite3* db = nullptr;
  auto fail = [&](Error error) -> Result<Opened> {
    sqlite3_close(db);
    return error;
  };
  int version = 0;
  if (Status s = openExamined(path, *holding, db, version); !s) return fail(s.error());
  // A catalogue file the user may not write opens read-only as well.
  if (sqlite3_db_readonly(db, "main") == 1) holding->readOnly = true;
  if (!holding->readOnly) {
    if (Status s = execOn(db, kRunSettings); !s) return fail(s.error());
    if (version < kSchemaVersion) {
      if (Status s = createSchema(db, kSchemaVersion); !s) return fail(s.error());
    }
  }
  return opened(db, std::move(holding), homeFolder, {});
}

Result<Opened> Catalog::openToRead(const std::string& homeFolder, BusyWait wait) {
  const std::string path = catalogPath(homeFolder);
  if (::access(path.c_str(), F_OK) != 0) return systemError(path, errno);
  auto holding = std::make_unique<Holding>();
  holding->readOnly = true;
  holding->wait = std::move(wait);
  sqlite3* db = nullptr;
  int version = 0;
  if (Status s = openExamined(path, *holding, db, version); !s) {
    sqlite3_close(db);
    return s.error();
  }
  return opened(db, std::move(holding), homeFolder, {});
}

void Catalog::lockFilesWith(int (*lock)(int fd, int operation)) {
  lockCall = lock ? lock : ::flock;
}

Catalog::Catalog(sqlite3* db, std::unique_ptr<Holding> holding, std::string homeFolder)
    : db_(db),
      holding_(std::move(holding)),
      homeFolder_(std::move(homeFolder)),
      boot_(platform::bootID()) {
  // An opening that wrote nothing leaves the log as it is: copying it back waits for the disk
  // twice. One that wrote copies it back itself (see the destructor).
  (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Result<Opened> Catalog::opened(sqlite3* db, std::unique_ptr<Holding> holding,
                               const std::string& homeFolder, std::string setAside) {
  const bool readOnly = holding->readOnly;
  std::unique_ptr<Catalog> catalog(new Catalog(db, std::move(holding), homeFolder));
  // Files that stay unsettled (the sync failed) are fetched again rather than trusted; but not
  // for want of a lock another program holds: the run stops instead, and comes back to them.
  if (!readOnly) {
    Status s = catalog->settleUnsynced();
    // The run writes at once: the write lock is taken here too, while someone waits to be told.
    if (s) s = catalog->beginIfNeeded();
    if (s) s = catalog->commit();
    if (!s && s.error().kind == ErrorKind::busy) return s.error();
  }
  // From here on the run's writes wait as long, but nobody is there to be told.
  catalog->holding_->wait.waiting = nullptr;
  return Opened{std::move(catalog), std::move(setAside), readOnly};
}

// Files written in another boot than ?1 (every unsynced one when this boot's ID is unknown).
constexpr std::string_view kOfAnEarlierBoot =
    " WHERE unsynced_boot IS NOT NULL AND (?1 = '' OR unsynced_boot <> ?1)";

Status Catalog::settleUnsynced() {
  // Only an earlier boot's files can be settled: the page cache they were written through is
  // gone, so what is read back is what the disk holds. A file of this boot whose run did not
  // see the disk confirm it stays unconfirmed, and is fetched again. Whatever a crash left: a
  // file whose bytes are not those that were written counts as changed, and an incremental run
  // fetches it again.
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
  if (checked.empty()) return {};
  if (Status s = beginIfNeeded(); !s) return s;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  for (const auto& [file, result] : checked) {
    if (Status s = setChecked(file, result, now); !s) return s;
  }
  Statement settle(
      db_, (std::string("UPDATE files SET unsynced_boot = NULL") += kOfAnEarlierBoot).c_str());
  settle.bind(1, boot_);
  if (settle.step() != SQLITE_DONE) return sqlError(db_, "settle the files");
  return commit();
}

Catalog::~Catalog() {
  if (inTransaction_) (void)commit();
  for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  // What was written is copied from the log into the catalogue itself, the log left empty: a
  // copy of the home that leaves the log out (as many copy tools do) holds the whole record.
  if (wrote_) {
    (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  sqlite3_close(db_);
  holding_.reset();  // last: the home is free only once the catalogue is closed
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
  wrote_ = true;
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

Status Catalog::confirmRunFiles() {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement confirm(db_, "UPDATE files SET unsynced_boot = NULL WHERE run = ?");
  confirm.bind(1, run_);
  if (confirm.step() != SQLITE_DONE) return sqlError(db_, "confirm the files");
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
  // Written again by this run, so confirmed by this run's sync and by nothing else.
  update.bind(7, run_).bind(8, boot_);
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
  update.bind(1, postID).bind(5, run_);
  // Nothing to say is a null, not an empty text.
  for (auto [column, text] :
       {std::pair{2, wordOf(outcome.outcome)}, std::pair{3, wordOf(outcome.reason)},
        std::pair{4, std::string_view(outcome.detail)}}) {
    if (text.empty()) {
      update.bindNull(column);
    } else {
      update.bind(column, text);
    }
  }
  if (update.step() != SQLITE_DONE) return sqlError(db_, "record an outcome");
  return {};
}

Status Catalog::setServiceWait(std::int64_t untilMillis) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement upsert(db_, "INSERT OR REPLACE INTO service_wait(id, until) VALUES(1, ?)");
  upsert.bind(1, untilMillis);
  if (upsert.step() != SQLITE_DONE) return sqlError(db_, "record the service's wait");
  return {};
}

std::optional<std::int64_t> Catalog::serviceWait() const {
  Statement query(db_, "SELECT until FROM service_wait WHERE id = 1");
  if (query.step() != SQLITE_ROW) return std::nullopt;
  return query.integer(0);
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
  if (holding_->readOnly) return {};  // the opener was told, and says so
  if (Status s = beginIfNeeded(); !s) return s;
  static constexpr const char* kResults[] = {"whole", "missing", "changed", "unconfirmed"};
  Statement update(
      db_, "UPDATE files SET checked_at = ?, check_result = ? WHERE post_id = ? AND name = ?");
  update.bind(1, nowMillis)
      .bind(2, std::string_view(kResults[static_cast<int>(result)]))
      .bind(3, file.postID)
      .bind(4, file.name);
  if (update.step() != SQLITE_DONE) return sqlError(db_, "record a check");
  return {};
}

Result<std::set<std::pair<std::string, std::string>>> Catalog::unconfirmedFiles() const {
  std::set<std::pair<std::string, std::string>> files;
  Statement select(db_, "SELECT post_id, name FROM files WHERE unsynced_boot IS NOT NULL");
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) files.emplace(select.text(0), select.text(1));
  if (rc != SQLITE_DONE) return sqlError(db_, "read the unconfirmed files");
  return files;
}

}  // namespace tovrin::catalog
