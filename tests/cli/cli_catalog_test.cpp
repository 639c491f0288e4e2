// The catalogue, its check and the sidecars through tovrin-cli, as a user meets them: runs in
// other time zones, files that go missing or change, a second run of the same home, a catalogue
// that is damaged or newer, and a run killed at any moment.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "catalog/catalog.h"
#include "catalog/sql_query.h"
#include "core/content_hash.h"
#include "support/collector.h"
#include "support/failing_disk.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CliCatalogTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const std::string& zone = "UTC") const {
    return {{"HOME", home_.path().string()},
            {"TZ", zone},
            {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}};
  }
  test::ProcessResult cli(std::vector<std::string> args, const std::string& zone = "UTC") {
    args.insert(args.begin(), {TOVRIN_CLI, "--output", out().string()});
    return test::runProcess(args, env(zone));
  }
  fs::path out() const { return home_.path() / "out"; }
  fs::path folder() const { return out() / "h"; }
  std::string catalog() const { return catalog::catalogPath(folder().string()); }
  // The media in the home's folder, sorted.
  std::vector<std::string> media() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) {
      if (e.is_regular_file()) names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The files kept as versions, by name, with what each holds.
  std::map<std::string, std::string> versions() const {
    std::map<std::string, std::string> kept;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder() / ".tovrin/versions", ec)) {
      kept[e.path().filename().string()] = test::readFile(e.path());
    }
    return kept;
  }
  std::vector<std::string> mediaSince(std::size_t from) const {
    const auto seen = service_.mediaSeen();
    std::vector<std::string> since(seen.begin() + static_cast<long>(from), seen.end());
    std::sort(since.begin(), since.end());
    return since;
  }

  test::TempDir home_;
  test::ReportCollector collector_;
  test::FakeService service_;
};

// The names' time stamps follow the time zone of the run; the catalogue knows posts by ID. A
// run in Seoul and an incremental one in UTC save nothing twice.
TEST_F(CliCatalogTest, AnIncrementalRunInAnotherTimeZoneFetchesNothingAgain) {
  service_.setPosts("h", {{"p1"}, {"p2"}, {"v1", "video"}});
  auto seoul = cli({"h"}, "Asia/Seoul");
  ASSERT_EQ(seoul.status, 0) << seoul.err;
  const auto saved = media();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_TRUE(saved[0].starts_with("h-19700101-090000-")) << saved[0];

  const std::size_t before = service_.mediaRequests();
  auto utc = cli({"--skip-existing", "h"}, "UTC");
  ASSERT_EQ(utc.status, 0) << utc.err;
  EXPECT_EQ(mediaSince(before), std::vector<std::string>{});
  EXPECT_EQ(media(), saved);
  EXPECT_NE(utc.err.find("저장 0, 건너뜀 3, 실패 0 \n"), std::string::npos) << utc.err;
}

// Verify reads every file against the catalogue and changes none; an incremental run then
// fetches exactly what it found missing or changed, keeping the changed file as a version, and a
// second check finds all whole, the version too.
TEST_F(CliCatalogTest, VerifyFindsMissingAndChangedFilesAndTheNextRunMendsThem) {
  service_.setPosts("h", {{"kb64-a"}, {"kb64-b"}, {"kb64-c"}, {"v1", "video"}});
  ASSERT_EQ(cli({"h"}).status, 0);
  auto whole = cli({"--verify", "h"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.err.find("저장된 파일을 확인합니다.. 총 4 files \n"), std::string::npos)
      << whole.err;
  EXPECT_NE(whole.err.find("온전 4, 없음 0, 바뀜 0 \n"), std::string::npos) << whole.err;

  const auto names = media();
  auto nameOf = [&](const std::string& id) {
    return *std::find_if(names.begin(), names.end(),
                         [&](const std::string& n) { return n.find("-" + id + ".") != n.npos; });
  };
  // One byte changed in place, the size kept; one file gone.
  {
    std::fstream f(folder() / nameOf("kb64-b"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('!');
  }
  fs::remove(folder() / nameOf("kb64-c"));
  const std::string changedBytes = test::readFile(folder() / nameOf("kb64-b"));

  auto broken = cli({"--verify", "h"});
  EXPECT_EQ(broken.status, 3) << broken.err;
  EXPECT_NE(broken.err.find("[kb64-b] " + nameOf("kb64-b") + " - 바뀐 파일 \n"), std::string::npos)
      << broken.err;
  EXPECT_NE(broken.err.find("[kb64-c] " + nameOf("kb64-c") + " - 없는 파일 \n"), std::string::npos)
      << broken.err;
  EXPECT_NE(broken.err.find("온전 2, 없음 1, 바뀜 1 \n"), std::string::npos) << broken.err;
  EXPECT_EQ(test::readFile(folder() / nameOf("kb64-b")), changedBytes);
  EXPECT_FALSE(fs::exists(folder() / nameOf("kb64-c")));

  const std::size_t before = service_.mediaRequests();
  auto mend = cli({"--skip-existing", "h"});
  EXPECT_EQ(mend.status, 0) << mend.err;
  EXPECT_EQ(mediaSince(before), (std::vector<std::string>{"kb64-b.png", "kb64-c.png"}));
  EXPECT_EQ(test::readFile(folder() / nameOf("kb64-b")), std::string(64 * 1024, 'x'));
  auto again = cli({"--verify", "h"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("저장된 파일을 확인합니다.. 총 5 files \n"), std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("온전 5, 없음 0, 바뀜 0 \n"), std::string::npos) << again.err;
  const auto kept = versions();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.begin()->first.starts_with(nameOf("kb64-b") + ".")) << kept.begin()->first;
  EXPECT_EQ(kept.begin()->second, changedBytes);
}

// A service that answers every photo with a small "removed" picture (status 200) takes no good
// photo away: each is kept as a version, its row with its size and hash, and checked whole. The
// same answers again keep nothing more.
TEST_F(CliCatalogTest, ARemovedPhotoAnswerKeepsEveryGoodPhoto) {
  const std::vector<std::string> ids = {"p1", "p2", "p3", "p4", "p5"};
  std::vector<test::FakePost> posts;
  for (const std::string& id : ids) posts.push_back({id});
  service_.setPosts("h", posts);
  ASSERT_EQ(cli({"h"}).status, 0);
  std::map<std::string, std::string> good;  // name: bytes
  for (const std::string& name : media()) good[name] = test::readFile(folder() / name);
  ASSERT_EQ(good.size(), ids.size());

  const std::string removed = "GIF89a" + std::string(140, '\0');
  for (const std::string& id : ids) service_.setMedia(id + ".png", removed);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the first removed answers" : "the same answers again");
    auto r = cli({"h"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(media().size(), ids.size());
    for (const auto& [name, bytes] : good) EXPECT_EQ(test::readFile(folder() / name), removed);

    std::map<std::string, std::string> kept;  // the name it was kept from: bytes
    for (const auto& [version, bytes] : versions()) {
      kept[version.substr(0, version.rfind('.'))] = bytes;
    }
    EXPECT_EQ(kept, good);
    const auto rows = test::query(catalog(),
                                  "SELECT name, size, hash FROM files "
                                  "WHERE superseded_at IS NOT NULL ORDER BY name");
    ASSERT_EQ(rows.size(), ids.size());
    for (const auto& row : rows) {
      EXPECT_TRUE(row[0].starts_with(".tovrin/versions/")) << row[0];
      EXPECT_EQ(row[2], hashFile((folder() / row[0]).string(), "xxh3-128")->hex);
    }
    EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM files"), "10");
  }
  auto check = cli({"--verify", "h"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("온전 10, 없음 0, 바뀜 0 \n"), std::string::npos) << check.err;
}

// Posts whose names come out the same ("a/b", "a_b" and "a" U+0001 "b" of the same second) each
// keep a file of their own, with its sidecar beside it: each is saved once, checked whole, and
// an incremental run finds them all.
TEST_F(CliCatalogTest, PostsOfTheSameNameEachKeepTheirOwnFile) {
  service_.setPosts("h", {{"a/b", "photo", "", 0, "1.png"},
                          {"a_b", "photo", "", 0, "2.png"},
                          {"a\\u0001b", "photo", "", 0, "3.png"}});
  for (const char* photo : {"1.png", "2.png", "3.png"}) {
    service_.setMedia(photo, std::string("the photo of ") + photo);
  }
  auto r = cli({"--xmp", "h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("저장 3, 건너뜀 0, 실패 0 \n"), std::string::npos) << r.err;
  std::set<std::string> photos;
  std::vector<std::string> names;
  for (const std::string& name : media()) {
    if (name.ends_with(".xmp")) continue;
    names.push_back(name);
    photos.insert(test::readFile(folder() / name));
    EXPECT_TRUE(fs::exists(folder() / (name + ".xmp"))) << name;
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(photos.size(), 3u);
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(DISTINCT name) FROM files"), "3");

  auto check = cli({"--verify", "h"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("온전 3, 없음 0, 바뀜 0 \n"), std::string::npos) << check.err;
  const std::size_t before = service_.mediaRequests();
  auto again = cli({"--skip-existing", "h"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(mediaSince(before), std::vector<std::string>{});
  EXPECT_NE(again.err.find("저장 0, 건너뜀 3, 실패 0 \n"), std::string::npos) << again.err;
}

// A post edited on the service (its photo now at another address, under the same ID) is fetched
// again by an incremental run, its earlier photo kept; the next one fetches nothing.
TEST_F(CliCatalogTest, AnIncrementalRunFetchesAnEditedPostAgain) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  ASSERT_EQ(cli({"h"}).status, 0);
  const auto names = media();
  ASSERT_EQ(names.size(), 2u);
  service_.setPosts("h", {{"p1", "photo", "", 0, "p1-edited.png"}, {"p2"}});
  for (int run = 0; run < 2; ++run) {
    const std::size_t before = service_.mediaRequests();
    auto r = cli({"--skip-existing", "h"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mediaSince(before),
              run == 0 ? std::vector<std::string>{"p1-edited.png"} : std::vector<std::string>{});
  }
  EXPECT_EQ(media(), names);
  EXPECT_EQ(test::readFile(folder() / names[0]), "bytes of p1-edited.png");
  const auto kept = versions();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.begin()->first.starts_with(names[0] + ".")) << kept.begin()->first;
  EXPECT_EQ(kept.begin()->second, "bytes of p1.png");
}

TEST_F(CliCatalogTest, VerifyNeedsAReadableCatalogue) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string line;
  } cases[] = {
      // A home never backed up is told in the user's words, not as a missing file.
      {"none", [](const std::string&) {}, "이 홈은 아직 백업한 적이 없습니다. \n"},
      {"not SQLite",
       [](const std::string& path) {
         fs::create_directories(fs::path(path).parent_path());
         std::ofstream(path) << "not a catalogue";
       },
       "이 홈의 카탈로그를 읽을 수 없습니다. ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    c.make(catalog());
    const std::string before = fs::exists(catalog()) ? test::readFile(catalog()) : "";
    auto r = cli({"--verify", "h"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(catalog()) ? test::readFile(catalog()) : "", before);
  }
}

// A catalogue of a newer version is refused whole: nothing is fetched and it is not touched. A
// damaged one is set aside, said in one line, and the run saves everything all the same.
TEST_F(CliCatalogTest, ANewerCatalogueStopsTheRunADamagedOneDoesNot) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  fs::create_directories(folder() / ".tovrin");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string newer = test::readFile(catalog());
  auto refused = cli({"h"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("이 홈의 카탈로그는 더 새로운 버전의 Tovrin이 만들었습니다."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(service_.mediaRequests(), 0u);
  EXPECT_EQ(test::readFile(catalog()), newer);

  std::ofstream(catalog(), std::ios::trunc) << "PK\x03\x04 not a catalogue";
  auto damaged = cli({"h"});
  EXPECT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_EQ(media().size(), 2u);
  const std::string said = "손상된 카탈로그를 쓸 수 없어 ";
  const std::size_t at = damaged.err.find(said);
  ASSERT_NE(at, std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.err.find(said, at + 1), std::string::npos) << "said once";
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(folder() / ".tovrin")) {
    if (e.path().filename().string().starts_with("catalog.sqlite.damaged-")) {
      aside.push_back(e.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::readFile(aside[0]), "PK\x03\x04 not a catalogue");
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM files"), "2");
}

// While one run holds a home, a second one (the window's or another tovrin-cli's) refuses at
// its start, and the first goes on undisturbed.
TEST_F(CliCatalogTest, ASecondRunOfTheSameHomeRefusesAtItsStart) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  service_.stallAllMedia();
  test::ChildOptions options;
  options.env = env();
  test::ChildProcess first({TOVRIN_CLI, "--output", out().string(), "h"}, options);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(test::waitUntil([&] { return service_.mediaRequests() > 0; }));

  auto second = cli({"h"});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("다른 실행이 이 홈을 저장하고 있습니다."), std::string::npos)
      << second.err;
  auto verify = cli({"--verify", "h"});
  EXPECT_EQ(verify.status, 1) << verify.err;

  service_.stalled().open();
  EXPECT_EQ(first.finish(), 0) << first.err();
  EXPECT_EQ(media().size(), 2u);
  EXPECT_EQ(cli({"--verify", "h"}).status, 0);
}

// A run killed at any moment leaves a catalogue that opens, and every file it counts as saved
// is whole. The next run completes the backup.
TEST_F(CliCatalogTest, AKillAtAnyMomentLeavesACatalogueOfWholeFiles) {
  std::vector<test::FakePost> posts;
  for (int i = 0; i < 60; ++i) {
    posts.push_back({"kb" + std::to_string(32 + i) + "-" + std::to_string(i)});
  }
  service_.setPosts("h", posts);
  std::mt19937 random(std::random_device{}());
  std::atomic<pid_t> running{0};
  std::atomic<std::size_t> killAt{0};
  std::atomic<std::size_t> requests{0};
  // Killed from the service's side as the chosen request arrives: at a random point of the
  // run, with files being written and the catalogue committing.
  service_.onMedia([&](const std::string&) {
    if (++requests == killAt && running) ::kill(running, SIGKILL);
  });
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    requests = 0;
    killAt = std::uniform_int_distribution<std::size_t>(1, posts.size())(random);
    test::ChildOptions options;
    options.env = env();
    {
      // Every medium fetched again in each round, so that each round is killed in its midst.
      test::ChildProcess run({TOVRIN_CLI, "--output", out().string(), "h"}, options);
      ASSERT_TRUE(run.started());
      running = run.pid();
      EXPECT_EQ(run.finish(60s), 128 + SIGKILL) << run.err();
      running = 0;
    }
    ASSERT_EQ(test::queryValue(catalog(), "PRAGMA integrity_check"), "ok");
    for (const auto& row : test::query(catalog(), "SELECT name, size, hash FROM files")) {
      ASSERT_EQ(row.size(), 3u) << row[0];
      const fs::path file = folder() / row[0];
      ASSERT_TRUE(fs::exists(file)) << row[0];
      EXPECT_EQ(std::to_string(fs::file_size(file)), row[1]) << row[0];
      EXPECT_EQ(hashFile(file.string(), "xxh3-128")->hex, row[2]) << row[0];
    }
  }
  killAt = 0;
  auto last = cli({"--skip-existing", "h"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM files"), "60");
  EXPECT_EQ(cli({"--verify", "h"}).status, 0);
}

// A disk that takes the writes and loses them when it writes them back: no file counts as
// saved, the check does not call them whole, and every later run fetches them again until the
// disk has them.
TEST_F(CliCatalogTest, FilesTheDiskDidNotConfirmAreNeverTrusted) {
  fs::create_directories(out());
  test::FailingDisk disk(out(), 12);
  if (!disk.mounted()) GTEST_SKIP() << "cannot make a failing disk here: " << disk.error();
  std::vector<test::FakePost> posts;
  for (int i = 1; i <= 5; ++i) posts.push_back({"kb3072-" + std::to_string(i)});
  service_.setPosts("h", posts);

  auto run = cli({"h"});
  EXPECT_EQ(run.status, 3) << run.err;
  const std::string reason = "디스크가 저장을 확인해 주지 않아, 이번에 저장한 게시물 5개를";
  const std::size_t reasonAt = run.err.find(reason);
  ASSERT_NE(reasonAt, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(reason, reasonAt + 1), std::string::npos) << "said once";
  EXPECT_NE(run.err.find("저장 0, 건너뜀 0, 실패 5 \n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[kb3072-1] 디스크에 저장되었는지 확인할 수 없습니다\n"),
            std::string::npos)
      << run.err;

  auto check = cli({"--verify", "h"});
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_NE(check.err.find("온전 0, 없음 0, 바뀜 0, 확인 안 됨 5 \n"), std::string::npos)
      << check.err;

  const std::size_t before = service_.mediaRequests();
  auto again = cli({"--skip-existing", "h"});
  EXPECT_EQ(again.status, 3) << again.err;
  EXPECT_EQ(mediaSince(before).size(), 5u) << again.err;
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM files WHERE unsynced_boot IS NULL"),
            "0");
}

// One flipped bit of the header's version: the check says the catalogue is damaged, and a run
// sets it aside and saves everything, as for any damaged catalogue.
TEST_F(CliCatalogTest, ACatalogueOfAnImpossibleVersionIsADamagedOne) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  ASSERT_EQ(cli({"h"}).status, 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = -2147483645", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto verify = cli({"--verify", "h"});
  EXPECT_EQ(verify.status, 1) << verify.err;
  EXPECT_NE(verify.err.find("이 홈의 카탈로그를 읽을 수 없습니다. (파일이 손상됨) \n"),
            std::string::npos)
      << verify.err;
  EXPECT_NE(verify.out.find(catalog() + ": damaged\n"), std::string::npos) << verify.out;
  auto run = cli({"--skip-existing", "h"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("손상된 카탈로그를 쓸 수 없어 "), std::string::npos) << run.err;
  EXPECT_EQ(test::queryValue(catalog(), "SELECT count(*) FROM files"), "2");
}

// A copy of the home made by a tool that leaves the catalogue's log out checks whole; one whose
// catalogue knows none of the folder's media says so rather than find all well.
TEST_F(CliCatalogTest, ACopyWithoutTheCataloguesLogChecksWhole) {
  service_.setPosts("h", {{"p1"}, {"p2"}, {"v1", "video"}});
  ASSERT_EQ(cli({"--xmp", "h"}).status, 0);
  const fs::path copy = home_.path() / "copy" / "h";
  fs::create_directories(copy / ".tovrin");
  for (const auto& name : media()) fs::copy_file(folder() / name, copy / name);
  fs::copy_file(catalog(), copy / ".tovrin" / "catalog.sqlite");
  auto verifyCopy = [&] {
    return test::runProcess(
        {TOVRIN_CLI, "--output", (home_.path() / "copy").string(), "--verify", "h"}, env());
  };
  auto whole = verifyCopy();
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.err.find("온전 3, 없음 0, 바뀜 0 \n"), std::string::npos) << whole.err;

  {
    sqlite3* db = nullptr;
    const std::string copied = (copy / ".tovrin" / "catalog.sqlite").string();
    ASSERT_EQ(sqlite3_open(copied.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM files", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto empty = verifyCopy();
  EXPECT_EQ(empty.status, 1) << empty.err;
  EXPECT_NE(empty.err.find("카탈로그에 저장된 파일이 없지만 폴더에는 파일 3개가 있습니다."),
            std::string::npos)
      << empty.err;
  EXPECT_EQ(empty.err.find("온전 0"), std::string::npos) << empty.err;
}

// A backup that cannot be written, on a disk mounted read-only or in another user's folder, is
// checked as any other, with the same exit status, and the check says that it could not record
// what it found.
TEST_F(CliCatalogTest, VerifyChecksABackupItCannotWrite) {
  constexpr uid_t kNobody = 65534;
  for (bool readOnlyDisk : {true, false}) {
    SCOPED_TRACE(readOnlyDisk ? "a disk mounted read-only" : "another user's folder");
    fs::create_directories(out());
    std::optional<test::ScratchMount> disk;
    if (readOnlyDisk) {
      disk.emplace(out(), "8m");
      if (!disk->mounted()) GTEST_SKIP() << disk->error();
    } else {
      if (::geteuid() != 0) GTEST_SKIP() << "only root can run a check as another user";
      // A checkout in a folder only its owner may enter (mktemp -d makes one) keeps the
      // program out of another user's reach.
      for (fs::path p = fs::path(TOVRIN_CLI).parent_path(); p != p.root_path();
           p = p.parent_path()) {
        if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) {
          GTEST_SKIP() << "another user cannot reach the program through " << p;
        }
      }
      fs::remove_all(folder());
      fs::permissions(home_.path(),
                      fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    }
    service_.setPosts("h", {{"p1"}, {"p2"}});
    ASSERT_EQ(cli({"h"}).status, 0);
    const std::string changed = media()[0];
    {
      std::fstream f(folder() / changed, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(10);
      f.put('!');
    }
    const std::string before = test::readFile(catalog());
    test::ChildOptions options;
    options.env = env();
    if (readOnlyDisk) {
      ASSERT_TRUE(disk->makeReadOnly()) << disk->error();
    } else {
      options.user = kNobody;
    }
    test::ChildProcess check({TOVRIN_CLI, "--output", out().string(), "--verify", "h"}, options);
    ASSERT_TRUE(check.started());
    EXPECT_EQ(check.finish(), 3) << check.err();
    const std::string err = check.err();
    EXPECT_NE(err.find("] " + changed + " - 바뀐 파일 \n"), std::string::npos) << err;
    EXPECT_NE(err.find("온전 1, 없음 0, 바뀜 1 \n"), std::string::npos) << err;
    EXPECT_NE(err.find("카탈로그에 쓸 수 없어 확인한 결과를 기록하지 못했습니다. \n"),
              std::string::npos)
        << err;
    EXPECT_EQ(test::readFile(catalog()), before);
  }
}

// A user's sqlite3 holding the catalogue's write lock at the start of an incremental run: the
// run says that it waits, and once the lock is let go fetches nothing again.
TEST_F(CliCatalogTest, AnIncrementalRunWaitsForAnotherProgramWritingTheCatalogue) {
  service_.setPosts("h", {{"p1"}, {"p2"}, {"p3"}});
  ASSERT_EQ(cli({"h"}).status, 0);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(catalog().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::size_t before = service_.mediaRequests();
  test::ChildOptions options;
  options.env = env();
  test::ChildProcess run({TOVRIN_CLI, "--output", out().string(), "--skip-existing", "h"}, options);
  ASSERT_TRUE(run.started());
  const std::string waiting = "다른 프로그램이 카탈로그를 쓰고 있습니다. 끝나기를 기다립니다.. \n";
  const bool said =
      test::waitUntil([&] { return run.err().find(waiting) != std::string::npos; }, 30s);
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  EXPECT_TRUE(said) << run.err();
  EXPECT_EQ(run.finish(60s), 0) << run.err();
  EXPECT_EQ(mediaSince(before), std::vector<std::string>{});
  EXPECT_NE(run.err().find("저장 0, 건너뜀 3, 실패 0 \n"), std::string::npos) << run.err();
}

TEST_F(CliCatalogTest, SidecarsComeOnlyWithTheOption) {
  service_.setPosts("h", {{"p1"}, {"v1", "video"}});
  ASSERT_EQ(cli({"h"}).status, 0);
  for (const auto& name : media()) EXPECT_FALSE(name.ends_with(".xmp")) << name;
  // A backup made without them gains them on an incremental run with the option.
  auto r = cli({"--xmp", "--skip-existing", "h"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto names = media();
  ASSERT_EQ(names.size(), 4u);
  for (std::size_t i = 0; i < names.size(); i += 2) {
    EXPECT_EQ(names[i] + ".xmp", names[i + 1]);
    EXPECT_NE(test::readFile(folder() / names[i + 1]).find("<dc:identifier>"), std::string::npos);
  }
}

}  // namespace
}  // namespace tovrin
