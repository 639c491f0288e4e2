// The catalogue as a listener of real runs against a loopback service.
#include "catalog/catalog_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "catalog/sql_query.h"
#include "core/content_hash.h"
#include "core/media_file.h"
#include "job/job.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin::catalog {
namespace {

namespace fs = std::filesystem;
using test::FakePost;
using test::query;
using test::queryValue;
using Rows = std::vector<std::vector<std::string>>;

// Counts the incremental run's posts found saved, and how.
class FoundCounter final : public job::Observer {
 public:
  void onEvent(const job::Event& event) override {
    if (const auto* found = std::get_if<job::AlreadySaved>(&event)) {
      std::lock_guard lock(mutex_);
      words_.push_back(found->postID + (found->recorded ? ":recorded" : ":by name"));
    }
  }
  std::vector<std::string> words() {
    std::lock_guard lock(mutex_);
    std::sort(words_.begin(), words_.end());
    return words_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> words_;
};

class CatalogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "UTC", 1); }

  std::string folder() const { return home_.path().string() + "/h"; }
  std::string catalog() const { return catalogPath(folder()); }

  // One run of home "h" with its catalogue, as the front ends make it.
  void run(bool skipExisting = false) {
    ASSERT_TRUE(job::makeFolders(folder(), job::kFolderMode).ok());
    Result<Opened> opened = Catalog::open(folder());
    ASSERT_TRUE(opened) << opened.error().message;
    CatalogWriter writer(std::move(opened->catalog));
    job::ObserverList observers{&writer, &found_};
    job::JobContext ctx{observers, defaultServiceSettings(), {}, &writer};
    ctx.service.base = service_.base();
    Status result = job::runBackup({"h", "", folder(), skipExisting}, ctx);
    ASSERT_TRUE(result.ok()) << result.error().message;
    writer.finish();
    EXPECT_EQ(writer.failure(), std::nullopt);
  }

  test::TempDir home_;
  FoundCounter found_;
  test::FakeService service_;
};

TEST_F(CatalogWriterTest, KeepsEveryListedPostAndEverySavedFileWithItsHash) {
  service_.setPosts("h", {{"p1"}, {"v1", "video"}, {"t1", "text"}, {"s1", "swf"}, {"http404-x"}});
  run();

  EXPECT_EQ(query(catalog(), R"sql(
      SELECT id, position, has_media, json_valid(record), json_extract(record, '$.identity'),
             coalesce(outcome, '-'), coalesce(outcome_reason, '-'), coalesce(outcome_detail, '-'),
             listed, first_run, last_run
      FROM posts ORDER BY position)sql"),
            (Rows{{"p1", "0", "1", "1", "p1", "saved", "-", "-", "1", "1", "1"},
                  {"v1", "1", "1", "1", "v1", "saved", "-", "-", "1", "1", "1"},
                  {"t1", "2", "0", "1", "t1", "-", "-", "-", "1", "1", "1"},
                  {"s1", "3", "1", "1", "s1", "skipped", "Flash content is not saved", "-", "1",
                   "1", "1"},
                  {"http404-x", "4", "1", "1", "http404-x", "not saved", "refused", "HTTP 404", "1",
                   "1", "1"}}));
  EXPECT_EQ(query(catalog(), "SELECT end, program FROM runs"), (Rows{{"finished", "Tovrin v0.1"}}));

  const Rows files = query(catalog(),
                           "SELECT post_id, kind, name, size, hash_algorithm, hash FROM files "
                           "ORDER BY post_id");
  ASSERT_EQ(files.size(), 2u);
  const auto xxh128sum = test::findProgram("xxh128sum");
  for (const auto& row : files) {
    SCOPED_TRACE(row[0]);
    const std::string path = folder() + "/" + row[2];
    EXPECT_EQ(row[1], row[0] == "v1" ? "video" : "photo");
    EXPECT_EQ(row[3], std::to_string(fs::file_size(path)));
    EXPECT_EQ(row[4], "xxh3-128");
    auto digest = hashFile(path, "xxh3-128");
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(row[5], digest->hex);
    // The same hash as the tool a user would check it with.
    if (xxh128sum) {
      auto sum = test::runProcess({*xxh128sum, path});
      EXPECT_EQ(sum.out.substr(0, sum.out.find(' ')), row[5]);
    }
  }
}

// A post the service stops listing stays, with its file; only a list read whole tells that
// a post is gone.
TEST_F(CatalogWriterTest, KeepsPostsTheServiceNoLongerLists) {
  service_.setPosts("h", {{"p1"}, {"p2"}});
  run();
  service_.setPosts("h", {{"p2"}, {"p3"}});
  run();
  EXPECT_EQ(query(catalog(), "SELECT id, listed, first_run, last_run FROM posts ORDER BY id"),
            (Rows{{"p1", "0", "1", "1"}, {"p2", "1", "1", "2"}, {"p3", "1", "2", "2"}}));
  EXPECT_EQ(queryValue(catalog(), "SELECT count(*) FROM files WHERE post_id = 'p1'"), "1");
  EXPECT_EQ(service_.mediaRequests(), 4u);

  // The second page fails: the list is cut short, and p2 and p3 may still be there.
  service_.setPages("h", {{{"p4"}}, {{"p5"}}}, 1, 503);
  run();
  EXPECT_EQ(query(catalog(), "SELECT id, listed FROM posts ORDER BY id"),
            (Rows{{"p1", "0"}, {"p2", "1"}, {"p3", "1"}, {"p4", "1"}}));
  // So is a second page that cannot be read: p6 before it is saved, and nothing marked gone.
  service_.setPages("h", {{{"p6"}}, {{"p7"}}}, 1, 200, "<html>busy</html>");
  run();
  EXPECT_EQ(query(catalog(), "SELECT id, listed FROM posts ORDER BY id"),
            (Rows{{"p1", "0"}, {"p2", "1"}, {"p3", "1"}, {"p4", "1"}, {"p6", "1"}}));
  EXPECT_EQ(queryValue(catalog(), "SELECT count(*) FROM files WHERE post_id = 'p6'"), "1");
  for (const auto& row : query(catalog(), "SELECT name FROM files")) {
    EXPECT_TRUE(fs::exists(folder() + "/" + row[0])) << row[0];
  }
}

// An incremental run skips a post when the catalogue's files of it are there at their size,
// fetches it when one is gone or of another size, and takes a file it never knew (saved
// by an older program) as it finds it, hashing it into the catalogue.
TEST_F(CatalogWriterTest, AnIncrementalRunTrustsTheCatalogueAndLearnsOlderFiles) {
  service_.setPosts("h", {{"same"}, {"resized"}, {"removed"}});
  run();
  auto nameOf = [&](const std::string& id) {
    return queryValue(catalog(), "SELECT name FROM files WHERE post_id = '" + id + "'");
  };
  const std::string resizedName = nameOf("resized");
  const std::string resized = folder() + "/" + resizedName;
  fs::resize_file(resized, fs::file_size(resized) + 1);
  fs::remove(folder() + "/" + nameOf("removed"));
  const auto olderName = mediaFileName("h", 0, "older", "jpg");
  ASSERT_TRUE(olderName.ok());
  std::ofstream(folder() + "/" + olderName.value()) << "saved by an older version";

  service_.setPosts("h", {{"same"}, {"resized"}, {"removed"}, {"older"}});
  const std::size_t before = service_.mediaRequests();
  run(/*skipExisting=*/true);
  const std::vector<std::string> seen = service_.mediaSeen();
  std::vector<std::string> fetched(seen.begin() + static_cast<long>(before), seen.end());
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"removed.png", "resized.png"}));
  EXPECT_EQ(found_.words(), (std::vector<std::string>{"older:by name", "same:recorded"}));

  const Rows older = query(catalog(),
                           "SELECT name, kind, size, hash FROM files "
                           "WHERE post_id = 'older'");
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0][0], olderName.value());
  EXPECT_EQ(older[0][1], "NULL");
  EXPECT_EQ(older[0][2], "25");
  EXPECT_EQ(older[0][3], hashFile(folder() + "/" + older[0][0], "xxh3-128")->hex);
  EXPECT_EQ(query(catalog(), "SELECT id, outcome, outcome_reason FROM posts ORDER BY id"),
            (Rows{{"older", "skipped", "saved before"},
                  {"removed", "saved", "NULL"},
                  {"resized", "saved", "NULL"},
                  {"same", "skipped", "saved before"}}));
  EXPECT_EQ(fs::file_size(resized) + 0,
            std::stoull(
                queryValue(catalog(), "SELECT size FROM current_files WHERE post_id = 'resized'")));
  // The file it found of another size is kept as it was found.
  const Rows version = query(catalog(),
                             "SELECT name, size FROM files "
                             "WHERE post_id = 'resized' AND superseded_at IS NOT NULL");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_TRUE(version[0][0].starts_with(".tovrin/versions/" + resizedName + ".")) << version[0][0];
  EXPECT_EQ(version[0][1], std::to_string(fs::file_size(resized) + 1));
  EXPECT_EQ(fs::file_size(folder() + "/" + version[0][0]), fs::file_size(resized) + 1);
}

}  // namespace
}  // namespace tovrin::catalog
