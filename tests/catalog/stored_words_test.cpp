// What the catalogue keeps of a post's outcome and of a thumbnail: the words every earlier
// version wrote, so that a catalogue of theirs reads back as it was meant, and one written now
// reads in their words.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>

#include "catalog/album_store.h"
#include "catalog/catalog.h"
#include "catalog/sql_query.h"
#include "support/temp_dir.h"

namespace tovrin::catalog {
namespace {

namespace fs = std::filesystem;
using test::queryValue;

constexpr std::pair<PostResult, const char*> kResults[] = {
    {PostResult::none, "NULL"},
    {PostResult::saved, "saved"},
    {PostResult::skipped, "skipped"},
    {PostResult::notSaved, "not saved"},
};

constexpr std::pair<PostReason, const char*> kReasons[] = {
    {PostReason::none, "NULL"},
    {PostReason::savedBefore, "saved before"},
    {PostReason::flash, "Flash content is not saved"},
    {PostReason::refused, "refused"},
    {PostReason::unconfirmed, "unconfirmed"},
    {PostReason::stopped, "stopped"},
    {PostReason::network, "network"},
    {PostReason::timeout, "timeout"},
    {PostReason::tooLarge, "tooLarge"},
    {PostReason::badAnswer, "badAnswer"},
    {PostReason::disk, "disk"},
    {PostReason::diskFull, "diskFull"},
    {PostReason::unwritable, "unwritable"},
    {PostReason::input, "input"},
    {PostReason::busy, "busy"},
    {PostReason::damaged, "damaged"},
    {PostReason::inUse, "inUse"},
    {PostReason::tooNew, "tooNew"},
};

constexpr std::pair<ThumbnailState, const char*> kThumbnails[] = {
    {ThumbnailState::made, "made"},
    {ThumbnailState::notAnImage, "not an image"},
    {ThumbnailState::tooLarge, "too large"},
    {ThumbnailState::damaged, "damaged"},
    {ThumbnailState::decoderFailed, "decoder failed"},
    {ThumbnailState::cannotWrite, "cannot write"},
    {ThumbnailState::noDecoder, "no decoder"},
};

// A SQL literal of a word ("NULL" stays the null).
std::string literal(const std::string& word) {
  return word == "NULL" ? word : "'" + word + "'";
}

class StoredWordsTest : public ::testing::Test {
 protected:
  std::string folder() const { return home_.path().string(); }
  std::string path() const { return catalogPath(folder()); }

  // A catalogue of this schema whose posts `ids` have one file each, "<id>.jpg" of hash "h",
  // with what `sql` adds, written as any version of the program would have.
  void make(const std::vector<std::string>& ids, const std::string& sql = {}) {
    fs::create_directories(fs::path(path()).parent_path());
    ASSERT_TRUE(Catalog::createSchemaAt(path(), kSchemaVersion).ok());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    std::string rows = "INSERT INTO runs(id, started_at, program) VALUES(1, 1000, 'old');";
    for (const std::string& id : ids) {
      rows +=
          "INSERT INTO posts(id, created_at, title, position, record, has_media, first_run, "
          "last_run) VALUES('" +
          id + "', 5, 'T', 0, '{}', 1, 1, 1);";
      rows +=
          "INSERT INTO files(post_id, name, kind, size, hash_algorithm, hash, saved_at, run) "
          "VALUES('" +
          id + "', '" + id + ".jpg', 'photo', 3, 'xxh3-128', 'h', 1000, 1);";
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(db, (rows + sql).c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // The posts as the album reads them, by ID.
  std::map<std::string, AlbumPost> read() {
    Result<Opened> opened = Catalog::open(folder());
    EXPECT_TRUE(opened) << opened.error().message;
    std::map<std::string, AlbumPost> byID;
    if (!opened) return byID;
    auto posts = AlbumStore(*opened->catalog).albumPosts();
    EXPECT_TRUE(posts.ok()) << posts.error().message;
    if (posts.ok()) {
      for (AlbumPost& post : posts.value()) byID.emplace(post.id, std::move(post));
    }
    return byID;
  }

  test::TempDir home_;
};

// Each outcome and each reason is written as its word, and each word reads back as its value.
TEST_F(StoredWordsTest, APostsOutcomeIsKeptInTheWordsOfEarlierVersions) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(kResults); ++i) ids.push_back("result" + std::to_string(i));
  for (std::size_t i = 0; i < std::size(kReasons); ++i) ids.push_back("reason" + std::to_string(i));
  make(ids);
  {
    Result<Opened> opened = Catalog::open(folder());
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->catalog->beginRun(2000).ok());
    for (std::size_t i = 0; i < std::size(kResults); ++i) {
      ASSERT_TRUE(opened->catalog->setOutcome(ids[i], {kResults[i].first, PostReason::none}).ok());
    }
    for (std::size_t i = 0; i < std::size(kReasons); ++i) {
      ASSERT_TRUE(opened->catalog
                      ->setOutcome("reason" + std::to_string(i),
                                   {PostResult::notSaved, kReasons[i].first, "why"})
                      .ok());
    }
    ASSERT_TRUE(opened->catalog->commit().ok());
  }
  auto stored = [&](const std::string& column, const std::string& id) {
    return queryValue(path(),
                      "SELECT coalesce(" + column + ", 'NULL') FROM posts WHERE id = '" + id + "'");
  };
  auto posts = read();
  for (std::size_t i = 0; i < std::size(kResults); ++i) {
    const std::string id = "result" + std::to_string(i);
    EXPECT_EQ(stored("outcome", id), kResults[i].second) << id;
    EXPECT_EQ(stored("outcome_reason", id), "NULL") << id;
    EXPECT_EQ(posts[id].outcome.outcome, kResults[i].first) << kResults[i].second;
  }
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    const std::string id = "reason" + std::to_string(i);
    EXPECT_EQ(stored("outcome_reason", id), kReasons[i].second) << id;
    EXPECT_EQ(posts[id].outcome.reason, kReasons[i].first) << kReasons[i].second;
    EXPECT_EQ(posts[id].outcome.detail, "why") << id;
  }
}

// A catalogue written in the words of earlier versions reads back as they meant it; a word no
// version of this program wrote is another's, not a failure.
TEST_F(StoredWordsTest, AnOlderCataloguesWordsReadBackAsTheirValues) {
  std::vector<std::string> ids;
  std::string sql;
  auto outcome = [&](const std::string& id, const std::string& result, const std::string& reason) {
    ids.push_back(id);
    sql += "UPDATE posts SET outcome = " + literal(result) +
           ", outcome_reason = " + literal(reason) + " WHERE id = '" + id + "';";
  };
  for (std::size_t i = 0; i < std::size(kResults); ++i) {
    outcome("result" + std::to_string(i), kResults[i].second, "NULL");
  }
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    outcome("reason" + std::to_string(i), "not saved", kReasons[i].second);
  }
  outcome("unknown", "lost at sea", "a kraken");
  make(ids, sql);

  auto posts = read();
  for (std::size_t i = 0; i < std::size(kResults); ++i) {
    const PostOutcome& o = posts["result" + std::to_string(i)].outcome;
    EXPECT_EQ(o.outcome, kResults[i].first) << kResults[i].second;
    EXPECT_EQ(o.reason, PostReason::none) << kResults[i].second;
  }
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    const PostOutcome& o = posts["reason" + std::to_string(i)].outcome;
    EXPECT_EQ(o.outcome, PostResult::notSaved) << kReasons[i].second;
    EXPECT_EQ(o.reason, kReasons[i].first) << kReasons[i].second;
  }
  EXPECT_EQ(posts["unknown"].outcome.outcome, PostResult::other);
  EXPECT_EQ(posts["unknown"].outcome.reason, PostReason::other);
}

// A thumbnail's state is written as its word and read back from it, the words of another
// version as another's; a file with no thumbnail recorded has none tried.
TEST_F(StoredWordsTest, AThumbnailsStateIsKeptInTheWordsOfEarlierVersions) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(kThumbnails); ++i) ids.push_back("t" + std::to_string(i));
  ids.push_back("old");
  ids.push_back("untried");
  make(ids,
       "INSERT INTO thumbnails(post_id, name, source_hash, result, width, height) "
       "VALUES('old', 'old.jpg', 'h', 'eaten by a grue', 0, 0);");
  {
    Result<Opened> opened = Catalog::open(folder());
    ASSERT_TRUE(opened) << opened.error().message;
    AlbumStore store(*opened->catalog);
    for (std::size_t i = 0; i < std::size(kThumbnails); ++i) {
      ASSERT_TRUE(
          store.setThumbnail(ids[i], ids[i] + ".jpg", "h", kThumbnails[i].first, 320, 240).ok());
    }
    ASSERT_TRUE(opened->catalog->commit().ok());
  }
  auto posts = read();
  for (std::size_t i = 0; i < std::size(kThumbnails); ++i) {
    EXPECT_EQ(queryValue(path(), "SELECT result FROM thumbnails WHERE post_id = '" + ids[i] + "'"),
              kThumbnails[i].second);
    ASSERT_EQ(posts[ids[i]].files.size(), 1u) << ids[i];
    EXPECT_EQ(posts[ids[i]].files[0].thumbnail, kThumbnails[i].first) << kThumbnails[i].second;
    EXPECT_EQ(wordOf(kThumbnails[i].first), kThumbnails[i].second);
  }
  ASSERT_EQ(posts["old"].files.size(), 1u);
  EXPECT_EQ(posts["old"].files[0].thumbnail, ThumbnailState::other);
  ASSERT_EQ(posts["untried"].files.size(), 1u);
  EXPECT_EQ(posts["untried"].files[0].thumbnail, ThumbnailState::none);
}

}  // namespace
}  // namespace tovrin::catalog
