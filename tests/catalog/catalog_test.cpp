#include "catalog/catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "catalog/sql_query.h"
#include "core/content_hash.h"
#include "support/temp_dir.h"

namespace tovrin::catalog {
namespace {

namespace fs = std::filesystem;
using test::query;
using test::queryValue;
using Rows = std::vector<std::vector<std::string>>;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A catalogue of `version` with one post and its file, made as that version made it.
void makeCatalog(const std::string& path, int version) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(Catalog::createSchemaAt(path, version).ok());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, R"sql(
    INSERT INTO runs(id, started_at, program) VALUES(1, 1000, 'old');
    INSERT INTO posts(id, created_at, title, position, record, has_media, first_run, last_run)
      VALUES('p1', 5, 'T', 0, '{"identity":"p1"}', 1, 1, 1);
    INSERT INTO files(post_id, name, kind, size, hash_algorithm, hash, saved_at, run)
      VALUES('p1', 'h-p1.jpg', 'photo', 3, 'xxh3-128', 'ab', 1000, 1);
  )sql",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST(CatalogOpen, MakesAWalCatalogueOfTheCurrentSchema) {
  test::TempDir home;
  Result<Opened> opened = Catalog::open(home.path().string());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_TRUE(opened->setAside.empty());
  const std::string path = catalogPath(home.path().string());
  EXPECT_EQ(queryValue(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(queryValue(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(queryValue(path, "PRAGMA integrity_check"), "ok");
}

// One run at a time per home: the lock is held as long as the catalogue is open, against
// another opening in this process as in any other, and freed with it.
TEST(CatalogOpen, HoldsTheHomeWhileOpen) {
  test::TempDir home;
  const std::string folder = home.path().string();
  {
    Result<Opened> first = Catalog::open(folder);
    ASSERT_TRUE(first);
    for (auto open : {&Catalog::open, &Catalog::openToCheck}) {
      Result<Opened> second = open(folder, {});
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().kind, ErrorKind::inUse);
    }
  }
  EXPECT_TRUE(Catalog::open(folder).ok());
}

TEST(CatalogOpen, LeavesACatalogueOfANewerVersionAsItIs) {
  test::TempDir home;
  const std::string path = catalogPath(home.path().string());
  makeCatalog(path, kSchemaVersion);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string newer = "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1);
    ASSERT_EQ(sqlite3_exec(db, newer.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = test::readFile(path);
  for (auto open : {&Catalog::open, &Catalog::openToCheck}) {
    Result<Opened> opened = open(home.path().string(), {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::tooNew);
  }
  EXPECT_EQ(test::readFile(path), before);
  EXPECT_FALSE(fs::exists(path + "-wal"));
}

// A file that is not a whole catalogue is moved aside, byte for byte, and a new one started.
TEST(CatalogOpen, SetsADamagedCatalogueAsideAndStartsAnew) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"not SQLite", [](const std::string& path) { writeFile(path, "<html>not a database"); }},
      {"cut short",
       [](const std::string& path) {
         makeCatalog(path, kSchemaVersion);
         {
           sqlite3* db = nullptr;
           ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
           // Enough rows that the cut falls inside the tables' pages.
           ASSERT_EQ(sqlite3_exec(db, R"sql(
             WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
             INSERT INTO posts(id, created_at, title, position, record, has_media, first_run,
                               last_run)
               SELECT 'q' || i, i, printf('%.100c', 'x'), i, '{}', 1, 1, 1 FROM n;
           )sql",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
           sqlite3_close(db);
         }
         fs::resize_file(path, fs::file_size(path) / 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = catalogPath(home.path().string());
    c.damage(path);
    const std::string damaged = test::readFile(path);
    Result<Opened> opened = Catalog::open(home.path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_FALSE(opened->setAside.empty());
    EXPECT_TRUE(opened->setAside.starts_with(path + ".damaged-")) << opened->setAside;
    EXPECT_EQ(test::readFile(opened->setAside), damaged);
    EXPECT_EQ(queryValue(path, "SELECT count(*) FROM posts"), "0");
  }
}

// The time the service asked to be left alone until outlives the run that heard it, a later one
// taking its place; a catalogue of the version before knows none.
TEST(CatalogServiceWait, IsKeptForTheRunsAfter) {
  test::TempDir home;
  const std::string path = catalogPath(home.path().string());
  makeCatalog(path, 4);
  for (const std::int64_t until : {std::int64_t{1800000000000}, std::int64_t{1700000000000}}) {
    Result<Opened> opened = Catalog::open(home.path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    const bool first = until == 1800000000000;
    EXPECT_EQ(opened->catalog->serviceWait(),
              first ? std::nullopt : std::optional<std::int64_t>(1800000000000));
    ASSERT_TRUE(opened->catalog->setServiceWait(until).ok());
    ASSERT_TRUE(opened->catalog->commit().ok());
  }
  Result<Opened> opened = Catalog::open(home.path().string());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->catalog->serviceWait(), std::optional<std::int64_t>(1700000000000));
  EXPECT_EQ(queryValue(path, "SELECT count(*) FROM service_wait"), "1");
}

TEST(CatalogOpen, BringsAVersion1CatalogueUpToDateKeepingItsRows) {
  test::TempDir home;
  const std::string path = catalogPath(home.path().string());
  makeCatalog(path, 1);
  ASSERT_EQ(queryValue(path, "PRAGMA user_version"), "1");
  {
    Result<Opened> opened = Catalog::open(home.path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    auto files = opened->catalog->recordedFiles();
    ASSERT_EQ(files.count("p1"), 1u);
    EXPECT_EQ(files["p1"][0].name, "h-p1.jpg");
    EXPECT_EQ(files["p1"][0].bytes, 3u);
    EXPECT_FALSE(files["p1"][0].changed);
    FileRecord file{"p1", "h-p1.jpg", 3, {"xxh3-128", "ab"}};
    ASSERT_TRUE(opened->catalog->setChecked(file, CheckResult::changed, 2000).ok());
    ASSERT_TRUE(opened->catalog->commit().ok());
    EXPECT_TRUE(opened->catalog->recordedFiles()["p1"][0].changed);
  }
  EXPECT_EQ(queryValue(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(queryValue(path, "SELECT title || record FROM posts"), R"(T{"identity":"p1"})");
  EXPECT_EQ(queryValue(path, "SELECT check_result FROM files"), "changed");
}

// A medium saved again under another name (the stamp of another time zone) stands for its post
// from then on: neither an incremental run nor a check asks for the file it replaced, which stays
// in the catalogue as history. Files of the same run stand side by side.
TEST(CatalogFiles, ALaterRunsFileTakesThePlaceOfTheOneBefore) {
  test::TempDir home;
  Result<Opened> opened = Catalog::open(home.path().string());
  ASSERT_TRUE(opened);
  Catalog& c = *opened->catalog;
  auto save = [&](const std::string& post, const std::string& name, std::optional<MediaKind> kind) {
    ASSERT_TRUE(c.saveFile({post, name, 1, {"xxh3-128", "00"}}, kind, 0).ok());
  };
  ASSERT_TRUE(c.beginRun(1).ok());
  save("p", "seoul.jpg", MediaKind::photo);
  save("p", "seoul.mp4", MediaKind::video);
  save("old", "found.jpg", std::nullopt);
  save("old", "found.mp4", std::nullopt);
  ASSERT_TRUE(c.beginRun(2).ok());
  save("p", "utc.jpg", MediaKind::photo);
  save("old", "again.mp4", MediaKind::video);
  ASSERT_TRUE(c.commit().ok());

  auto names = [](const std::vector<job::RecordedFile>& files) {
    std::vector<std::string> n;
    for (const auto& f : files) n.push_back(f.name);
    std::sort(n.begin(), n.end());
    return n;
  };
  auto recorded = c.recordedFiles();
  EXPECT_EQ(names(recorded["p"]), (std::vector<std::string>{"seoul.mp4", "utc.jpg"}));
  EXPECT_EQ(names(recorded["old"]), (std::vector<std::string>{"again.mp4"}));
  auto checked = c.files();
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked->size(), 3u);
  EXPECT_EQ(queryValue(catalogPath(home.path().string()), "SELECT count(*) FROM files"), "6");
}

// A file that gave way to one of other bytes keeps its row, with its size and hash, at the
// version's place: no post's current file any more, and checked as any other. A file fetched
// again as it was keeps its row, with the address it now stands for. A catalogue of version 3
// comes through with its rows, knowing no address.
TEST(CatalogFiles, AFileThatGaveWayIsKeptAsAVersion) {
  test::TempDir home;
  const std::string path = catalogPath(home.path().string());
  makeCatalog(path, 3);
  Result<Opened> opened = Catalog::open(home.path().string());
  ASSERT_TRUE(opened) << opened.error().message;
  Catalog& c = *opened->catalog;
  auto recorded = c.recordedFiles();
  ASSERT_EQ(recorded["p1"].size(), 1u);
  EXPECT_EQ(recorded["p1"][0].kind, MediaKind::photo);
  EXPECT_EQ(recorded["p1"][0].source, "");

  ASSERT_TRUE(c.beginRun(2000).ok());
  const std::string version = ".tovrin/versions/h-p1.jpg.20270101-000000";
  ASSERT_TRUE(c.supersedeFile({"p1", version, 3, {"xxh3-128", "ab"}}, "h-p1.jpg", 2500).ok());
  ASSERT_TRUE(
      c.saveFile({"p1", "h-p1.jpg", 5, {"xxh3-128", "cd"}}, MediaKind::photo, 2500, "http://a/1")
          .ok());
  // One the record did not know, found under the name of p2's new file.
  ASSERT_TRUE(
      c.supersedeFile({"p2", version + "-2", 7, {"xxh3-128", "ef"}}, "h-p2.jpg", 2600).ok());
  ASSERT_TRUE(
      c.saveFile({"p2", "h-p2.jpg", 2, {"xxh3-128", "01"}}, MediaKind::photo, 2600, "http://a/2")
          .ok());
  ASSERT_TRUE(c.commit().ok());

  EXPECT_EQ(query(path,
                  "SELECT post_id, name, kind, size, hash, source, superseded_at "
                  "FROM files ORDER BY post_id, name"),
            (Rows{{"p1", version, "photo", "3", "ab", "NULL", "2500"},
                  {"p1", "h-p1.jpg", "photo", "5", "cd", "http://a/1", "NULL"},
                  {"p2", version + "-2", "NULL", "7", "ef", "NULL", "2600"},
                  {"p2", "h-p2.jpg", "photo", "2", "01", "http://a/2", "NULL"}}));
  recorded = c.recordedFiles();
  ASSERT_EQ(recorded["p1"].size(), 1u);
  EXPECT_EQ(recorded["p1"][0].name, "h-p1.jpg");
  EXPECT_EQ(recorded["p1"][0].source, "http://a/1");
  ASSERT_EQ(recorded["p2"].size(), 1u);
  auto files = c.files();
  ASSERT_TRUE(files.ok());
  std::vector<std::string> names;
  for (const FileRecord& f : files.value()) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{version, version + "-2", "h-p1.jpg", "h-p2.jpg"}));

  // The same bytes again: the row stays, with the new address and the run that wrote them
  // again (whose sync confirms them). Other bytes than the row's are recorded anew.
  ASSERT_TRUE(c.beginRun(3000).ok());
  ASSERT_TRUE(
      c.keepFile({"p1", "h-p1.jpg", 5, {"xxh3-128", "cd"}}, MediaKind::photo, 3500, "http://b/1")
          .ok());
  ASSERT_TRUE(
      c.keepFile({"p2", "h-p2.jpg", 4, {"xxh3-128", "02"}}, MediaKind::photo, 3500, "http://b/2")
          .ok());
  ASSERT_TRUE(c.commit().ok());
  EXPECT_EQ(query(path,
                  "SELECT post_id, size, hash, source, saved_at, run FROM current_files "
                  "ORDER BY post_id"),
            (Rows{{"p1", "5", "cd", "http://b/1", "2500", "3"},
                  {"p2", "4", "02", "http://b/2", "3500", "3"}}));
}

// A file counts as saved once the disk has confirmed it to the run that wrote it. When it did
// not (the run's sync failed, or the run was killed first), the file stays unconfirmed for as
// long as the machine runs: no later sync can tell whether its write-back failed. After a
// restart (the page cache is gone) each is checked against its hash, and one that is not as it
// was written is fetched again by the next incremental run.
TEST(CatalogFiles, FilesNotConfirmedAreSettledOnlyAfterARestart) {
  test::TempDir home;
  const std::string folder = home.path().string();
  const std::string path = catalogPath(folder);
  struct Case {
    const char* name;
    std::string bytes;  // what the file holds at the next opening; "-": gone
    std::string boot;   // the boot it was written in; "": this one
    std::string state;  // its row after the next opening
    bool trusted;
  } cases[] = {
      {"this-boot", "abc", "", "unconfirmed NULL", false},
      {"crash-whole", "abc", "an earlier boot", "on disk whole", true},
      {"crash-zeros", std::string(3, '\0'), "an earlier boot", "on disk changed", false},
      {"crash-gone", "-", "an earlier boot", "on disk missing", false},
  };
  {
    Result<Opened> opened = Catalog::open(folder);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->catalog->beginRun(1).ok());
    for (const auto& c : cases) {
      std::ofstream(home.path() / c.name) << "abc";
      auto digest = hashFile((home.path() / c.name).string(), "xxh3-128");
      ASSERT_TRUE(
          opened->catalog->saveFile({c.name, c.name, 3, digest.value()}, MediaKind::photo, 0).ok());
    }
    ASSERT_TRUE(opened->catalog->commit().ok());
  }
  EXPECT_EQ(queryValue(path, "SELECT count(*) FROM files WHERE unsynced_boot IS NOT NULL"), "4");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const auto& c : cases) {
    if (c.boot.empty()) continue;
    const std::string sql =
        "UPDATE files SET unsynced_boot = '" + c.boot + "' WHERE name = '" + c.name + "'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    if (c.bytes == "-") {
      fs::remove(home.path() / c.name);
    } else {
      std::ofstream(home.path() / c.name, std::ios::binary) << c.bytes;
    }
  }
  sqlite3_close(db);

  for (int opening = 0; opening < 2; ++opening) {  // the second opening changes nothing more
    Result<Opened> again = Catalog::open(folder);
    ASSERT_TRUE(again);
    const auto recorded = again->catalog->recordedFiles();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(queryValue(path, std::string("SELECT iif(unsynced_boot IS NULL, 'on disk', "
                                             "'unconfirmed') || ' ' || coalesce(check_result, "
                                             "'NULL') FROM files WHERE name = '") +
                                     c.name + "'"),
                c.state);
      EXPECT_EQ(recorded.at(c.name)[0].changed, !c.trusted);
    }
  }
}

// What the disk confirmed to a run is what that run wrote: the files of an earlier run it did
// not confirm stay as they were.
TEST(CatalogFiles, ARunConfirmsOnlyItsOwnFiles) {
  test::TempDir home;
  const std::string folder = home.path().string();
  auto record = [&](Catalog& catalog, const char* name) {
    std::ofstream(home.path() / name) << name;
    auto digest = hashFile((home.path() / name).string(), "xxh3-128");
    ASSERT_TRUE(
        catalog.saveFile({name, name, std::strlen(name), digest.value()}, MediaKind::photo, 0)
            .ok());
  };
  {
    Result<Opened> first = Catalog::open(folder);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->catalog->beginRun(1).ok());
    record(*first->catalog, "unconfirmed");
    ASSERT_TRUE(first->catalog->endRun(RunEnd::finished, true, 2).ok());
  }
  Result<Opened> second = Catalog::open(folder);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->catalog->beginRun(3).ok());
  record(*second->catalog, "confirmed");
  ASSERT_TRUE(second->catalog->confirmRunFiles().ok());
  ASSERT_TRUE(second->catalog->commit().ok());
  const auto recorded = second->catalog->recordedFiles();
  EXPECT_FALSE(recorded.at("confirmed")[0].changed);
  EXPECT_TRUE(recorded.at("unconfirmed")[0].changed);
  auto unconfirmed = second->catalog->unconfirmedFiles();
  ASSERT_TRUE(unconfirmed.ok());
  EXPECT_EQ(unconfirmed.value(),
            (std::set<std::pair<std::string, std::string>>{{"unconfirmed", "unconfirmed"}}));
}

TEST(CatalogOpen, ACheckNeedsACatalogue) {
  test::TempDir home;
  Result<Opened> opened = Catalog::openToCheck(home.path().string());
  ASSERT_FALSE(opened);
  EXPECT_FALSE(refusesRun(opened.error())) << opened.error().message;
  EXPECT_FALSE(fs::exists(catalogPath(home.path().string())));
}

// A catalogue of the schema before kept parts gains their table; a part recorded there stands
// in the file at once, before any commit of the run, and a later record of the same medium takes
// its place.
TEST(CatalogPartials, ARecordedPartIsDurableAtOnceAndForgottenByItsMedium) {
  test::TempDir home;
  const std::string path = catalogPath(home.path().string());
  makeCatalog(path, 5);
  auto opened = Catalog::open(home.path().string());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Catalog& catalog = *opened->catalog;
  ASSERT_TRUE(catalog.beginRun(2000).ok());
  const PartialRecord video{"v1",
                            MediaKind::video,
                            "http://x/v1.mp4",
                            "\"a\"",
                            9000,
                            ".tovrin-part-0000000000000001.part"};
  const PartialRecord photo{"v1",
                            MediaKind::photo,
                            "http://x/v1.jpg",
                            "Mon, 01 Jul 2019",
                            10,
                            ".tovrin-part-0000000000000002.part"};
  ASSERT_TRUE(catalog.keepPartial(video, 3000).ok());
  ASSERT_TRUE(catalog.keepPartial(photo, 3000).ok());
  PartialRecord again = video;
  again.validator = "\"b\"";
  ASSERT_TRUE(catalog.keepPartial(again, 4000).ok());
  // Read by another connection, as the next process after a kill would.
  EXPECT_EQ(query(path,
                  "SELECT post_id, kind, validator, length FROM partial_transfers "
                  "ORDER BY kind"),
            (Rows{{"v1", "photo", "Mon, 01 Jul 2019", "10"}, {"v1", "video", "\"b\"", "9000"}}));

  auto found = catalog.partial("v1", MediaKind::video);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(found.value()->address, video.address);
  EXPECT_EQ(found.value()->partName, video.partName);
  ASSERT_TRUE(catalog.forgetPartial("v1", MediaKind::video).ok());
  EXPECT_FALSE(catalog.partial("v1", MediaKind::video)->has_value());
  auto left = catalog.partials();
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left.value()[0].kind, MediaKind::photo);
}

}  // namespace
}  // namespace tovrin::catalog
