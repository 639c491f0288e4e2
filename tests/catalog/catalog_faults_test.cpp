// The catalogue where its disk or its file is not as it should be: a damaged header, a full or
// read-only disk, another program holding its lock, a copy without its log, a file system
// without locks.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "catalog/catalog.h"
#include "catalog/sql_query.h"
#include "catalog/sql_statement.h"
#include "catalog/verify.h"
#include "core/content_hash.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tovrin::catalog {
namespace {

namespace fs = std::filesystem;
using test::queryValue;

// A home whose catalogue knows the file "f.jpg" of post "p", written in this boot and so not yet
// settled: the next opening syncs it, and an opening that does not counts it as changed.
void makeHomeWithAFile(const fs::path& home) {
  std::ofstream(home / "f.jpg", std::ios::binary) << "abc";
  Result<Opened> opened = Catalog::open(home.string());
  ASSERT_TRUE(opened) << opened.error().message;
  auto digest = hashFile((home / "f.jpg").string(), "xxh3-128");
  ASSERT_TRUE(digest.ok());
  ASSERT_TRUE(opened->catalog->beginRun(1).ok());
  ASSERT_TRUE(
      opened->catalog->saveFile({"p", "f.jpg", 3, digest.value()}, MediaKind::photo, 0).ok());
  ASSERT_TRUE(opened->catalog->confirmRunFiles().ok());
  ASSERT_TRUE(opened->catalog->endRun(RunEnd::finished, true, 2).ok());
}

void exec(sqlite3* db, const char* sql) {
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

// One flipped bit of the header's version makes it negative; the pages' check does not read it.
TEST(CatalogFaults, AnImpossibleVersionIsADamagedCatalogue) {
  for (const char* version : {"-2147483645", "-1"}) {
    SCOPED_TRACE(version);
    test::TempDir home;
    makeHomeWithAFile(home.path());
    const std::string path = catalogPath(home.path().string());
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      exec(db, (std::string("PRAGMA user_version = ") + version).c_str());
      sqlite3_close(db);
    }
    ASSERT_FALSE(Catalog::createSchemaAt(path, kSchemaVersion).ok());
    ASSERT_EQ(queryValue(path, "PRAGMA quick_check"), "ok");

    Result<Opened> check = Catalog::openToCheck(home.path().string());
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, ErrorKind::damaged);
    EXPECT_NE(check.error().message.find("damaged"), std::string::npos) << check.error().message;

    const std::string damaged = test::readFile(path);
    Result<Opened> opened = Catalog::open(home.path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_FALSE(opened->setAside.empty());
    EXPECT_EQ(test::readFile(opened->setAside), damaged);
    EXPECT_EQ(queryValue(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  }
}

// Each of SQLite's failures that asks something else of the user keeps its own kind.
TEST(CatalogFaults, SqliteFailuresKeepTheirKind) {
  test::TempDir dir;
  struct Case {
    const char* name;
    // Makes the database at the path given fail a statement; returns its handle.
    std::function<sqlite3*(const std::string&)> fail;
    ErrorKind kind;
  } cases[] = {
      {"full",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA max_page_count = 2;", nullptr, nullptr,
                      nullptr);
         sqlite3_exec(db, "INSERT INTO t SELECT randomblob(100000)", nullptr, nullptr, nullptr);
         return db;
       },
       ErrorKind::diskFull},
      {"read-only",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
         sqlite3_exec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr);
         return db;
       },
       ErrorKind::unwritable},
      {"busy",
       [](const std::string& path) {
         static sqlite3* holder = nullptr;  // holds the lock until the next case's start
         sqlite3_close(holder);
         sqlite3_open(path.c_str(), &holder);
         sqlite3_exec(holder, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); BEGIN IMMEDIATE;",
                      nullptr, nullptr, nullptr);
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
         return db;
       },
       ErrorKind::busy},
      {"not a database",
       [](const std::string& path) {
         std::ofstream(path) << std::string(4096, 'x');
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "SELECT * FROM sqlite_master", nullptr, nullptr, nullptr);
         return db;
       },
       ErrorKind::damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* db = c.fail((dir.path() / c.name).string());
    const Error error = sqlError(db, "step");
    EXPECT_EQ(kindName(error.kind), std::string(kindName(c.kind))) << error.message;
    sqlite3_close(db);
  }
}

// The run's own writes to a full disk say so, as the media's do.
TEST(CatalogFaults, AFullDiskIsToldAsOne) {
  test::TempDir dir;
  test::ScratchMount disk(dir.path(), "1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  Result<Opened> opened = Catalog::open(dir.path().string());
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(opened->catalog->beginRun(1).ok());
  {
    std::ofstream filler(dir.path() / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  std::vector<Post> posts(200);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    posts[i].id = "p" + std::to_string(i);
    posts[i].record = std::string(8000, 'r');
  }
  Status s = opened->catalog->listPosts(posts, 0);
  if (s) s = opened->catalog->commit();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(kindName(s.error().kind), std::string("diskFull")) << s.error().message;
}

// A user's sqlite3 holding the catalogue's write lock: the opening waits for it, says once that
// it does, and never takes the files it could not settle meanwhile for ones to fetch again.
TEST(CatalogFaults, AnOpeningWaitsForAnotherProgramsLock) {
  struct Case {
    const char* name;
    bool released;  // by the program, once the opening says it waits
    std::chrono::milliseconds limit;
  } cases[] = {
      {"released", true, BusyWait{}.limit},
      {"held past the wait", false, std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    makeHomeWithAFile(home.path());
    const std::string path = catalogPath(home.path().string());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // Written before a restart and never confirmed: the opening has to check it, and to write.
    exec(holder, "UPDATE files SET unsynced_boot = 'an earlier boot'");
    exec(holder, "BEGIN IMMEDIATE");
    int told = 0;
    BusyWait wait{[&] {
                    ++told;
                    if (c.released) exec(holder, "COMMIT");
                  },
                  c.released ? BusyWait{}.tellAfter : std::chrono::milliseconds(0), c.limit};
    {
      Result<Opened> opened = Catalog::open(home.path().string(), wait);
      EXPECT_EQ(told, 1);
      if (c.released) {
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_FALSE(opened->catalog->recordedFiles().at("p")[0].changed);
      } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, ErrorKind::busy) << opened.error().message;
      }
    }
    sqlite3_close(holder);
    EXPECT_EQ(queryValue(path, "SELECT coalesce(check_result, 'none') FROM files"),
              c.released ? "whole" : "none");
    Result<Opened> after = Catalog::open(home.path().string());
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->catalog->recordedFiles().at("p")[0].changed);
  }
}

// Many copy tools leave the log out: the catalogue's own file holds the run's record once the
// run has closed it.
TEST(CatalogFaults, ARunsRecordIsInTheCatalogueFileItself) {
  test::TempDir home;
  makeHomeWithAFile(home.path());
  const std::string path = catalogPath(home.path().string());
  EXPECT_EQ(fs::file_size(path + "-wal"), 0u);
  test::TempDir copy;
  fs::copy_file(path, copy.path() / "catalog.sqlite");
  EXPECT_EQ(queryValue((copy.path() / "catalog.sqlite").string(), "SELECT name FROM files"),
            "f.jpg");
}

// On a disk mounted read-only the files are checked all the same, from a catalogue only read:
// with its log copied back, from an older run still beside it, or left out of a copy.
TEST(CatalogFaults, ACheckReadsACatalogueOnAReadOnlyDisk) {
  enum class Log { copiedBack, left, none };
  for (Log log : {Log::copiedBack, Log::left, Log::none}) {
    SCOPED_TRACE(static_cast<int>(log));
    const bool logLeft = log == Log::left;
    test::TempDir home;
    test::ScratchMount disk(home.path(), "4m");
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    makeHomeWithAFile(home.path());
    const std::string path = catalogPath(home.path().string());
    if (logLeft) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
      exec(db, "UPDATE files SET name = 'g.jpg'");
      sqlite3_close(db);
      fs::rename(home.path() / "f.jpg", home.path() / "g.jpg");
      ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    }
    if (log == Log::none) {
      fs::remove(path + "-wal");
      fs::remove(path + "-shm");
    }
    ASSERT_TRUE(disk.makeReadOnly()) << disk.error();

    Result<Opened> opened = Catalog::openToCheck(home.path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(opened->readOnly);
    auto report = verifyFiles(*opened->catalog, {});
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->files, 1u);
    EXPECT_EQ(report->whole, 1u);
  }
}

// Where flock has no lock to give (NFS without its lock manager, some SMB shares), a lock file
// holds the home instead; one whose run is gone is taken over.
TEST(CatalogFaults, AFileSystemWithoutLocksIsHeldByALockFile) {
  static int noLocksErrno = 0;
  Catalog::lockFilesWith([](int, int) {
    errno = noLocksErrno;
    return -1;
  });
  struct Restore {
    ~Restore() { Catalog::lockFilesWith(nullptr); }
  } restore;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  struct Case {
    const char* name;
    int err;
    std::string left;  // what a lock file already there holds; "-": none
    bool aged;         // it was made two minutes ago
    bool taken;        // the opening gets the home
  } cases[] = {
      {"none, ENOLCK", ENOLCK, "-", false, true},
      {"none, EOPNOTSUPP", EOPNOTSUPP, "-", false, true},
      {"of a process gone", ENOLCK, std::to_string(gone) + " " + host + "\n", false, true},
      {"of a process alive", ENOLCK, std::to_string(::getppid()) + " " + host + "\n", true, false},
      {"of another host", ENOLCK, std::to_string(gone) + " elsewhere.invalid\n", true, false},
      {"empty, just made", ENOLCK, "", false, false},
      {"empty, long since", ENOLCK, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    noLocksErrno = c.err;
    test::TempDir home;
    const fs::path lockFile = home.path() / ".tovrin" / "lock.pid";
    if (c.left != "-") {
      fs::create_directories(lockFile.parent_path());
      std::ofstream(lockFile) << c.left;
      if (c.aged) {
        fs::last_write_time(lockFile, fs::last_write_time(lockFile) - std::chrono::minutes(2));
      }
    }
    {
      Result<Opened> opened = Catalog::open(home.path().string());
      ASSERT_EQ(opened.ok(), c.taken) << (opened ? "opened" : opened.error().message);
      if (!c.taken) {
        EXPECT_EQ(opened.error().kind, ErrorKind::inUse);
        EXPECT_EQ(test::readFile(lockFile), c.left);
        continue;
      }
      EXPECT_EQ(test::readFile(lockFile), std::to_string(::getpid()) + " " + host + "\n");
      for (auto open : {&Catalog::open, &Catalog::openToCheck}) {
        Result<Opened> second = open(home.path().string(), {});
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, ErrorKind::inUse);
      }
    }
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_TRUE(Catalog::openToCheck(home.path().string()).ok());
  }
}

}  // namespace
}  // namespace tovrin::catalog
