// The backup as both front ends start it: the steps around the job reach the front end on the
// job's own stream, in the order the front ends rely on.

#include "app/backup_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "catalog/catalog.h"
#include "job/recording_observer.h"
#include "support/fake_service.h"
#include "support/recording_analytics.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

class BackupSessionTest : public ::testing::Test {
 protected:
  app::BackupOptions options(const std::string& homeID) {
    app::BackupOptions o;
    o.homeID = homeID;
    o.folder = (dir_.path() / homeID).string();
    o.service.base = service_.base();
    return o;
  }

  // Where `word` is among the words heard; their end when it is not.
  static std::ptrdiff_t placeOf(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) - words.begin();
  }

  // The file a photo post was saved in: its name ends with the post's ID.
  static fs::path savedPhoto(const std::string& folder, const std::string& postID) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().ends_with("-" + postID + ".png")) return entry.path();
    }
    return {};
  }

  test::FakeService service_{{{"h", {"a", "b"}}}};
  test::TempDir dir_;
  test::RecordingAnalytics reporter_;
  test::RecordingObserver frontEnd_;
};

TEST_F(BackupSessionTest, EveryStepOfTheRunReachesTheFrontEndInOrder) {
  app::BackupOptions o = options("h");
  o.sidecars = o.album = true;
  ASSERT_TRUE(app::runBackupSession(o, reporter_, frontEnd_).ok());

  const std::vector<std::string> words = frontEnd_.words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], "folder");
  EXPECT_EQ(words[1], "catalog:opened");
  // The album is built, and told, before the front end hears that the run has ended.
  const auto started = placeOf(words, "album:start:2");
  const auto built = placeOf(words, "album:built");
  const auto finished = placeOf(words, "finished:2/0/0");
  EXPECT_LT(placeOf(words, "synced"), started);
  EXPECT_LT(started, built);
  EXPECT_LT(built, finished);
  ASSERT_LT(finished, std::ssize(words));
  EXPECT_EQ(words.back(), "finished:2/0/0") << "nothing failed to be kept: nothing follows";

  // Each listener the session added heard the run: the reports, the catalogue, the sidecars.
  EXPECT_EQ(reporter_.events().back(), "download,complete,");
  auto catalogue = catalog::Catalog::open(o.folder);
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  EXPECT_EQ(catalogue->catalog->recordedFiles().size(), 2u);
  const fs::path photo = savedPhoto(o.folder, "a");
  ASSERT_FALSE(photo.empty());
  EXPECT_TRUE(fs::exists(photo.string() + ".xmp"));
  EXPECT_TRUE(fs::exists(fs::path(o.folder) / "index.html"));
}

TEST_F(BackupSessionTest, ACatalogueThatRefusesTheRunStartsNone) {
  app::BackupOptions o = options("h");
  fs::create_directories(o.folder);
  auto held = catalog::Catalog::open(o.folder);
  ASSERT_TRUE(held);

  const Status result = app::runBackupSession(o, reporter_, frontEnd_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::inUse);
  EXPECT_EQ(frontEnd_.words(), (std::vector<std::string>{"folder", "catalog:refused:inUse"}));
  EXPECT_TRUE(service_.mediaSeen().empty());
  EXPECT_TRUE(reporter_.events().empty());
}

// A wait the service asked an earlier run for keeps the run from starting until it has passed:
// the front end hears so before anything of the job, and the service hears nothing.
TEST_F(BackupSessionTest, AWaitTheServiceAskedForStartsNoRunUntilItHasPassed) {
  using namespace std::chrono;
  for (const bool passed : {false, true}) {
    test::TempDir dir;
    app::BackupOptions o = options("h");
    o.folder = (dir.path() / "h").string();
    fs::create_directories(o.folder);
    {
      auto opened = catalog::Catalog::open(o.folder);
      ASSERT_TRUE(opened);
      const auto until = system_clock::now() + (passed ? -minutes(1) : hours(1));
      ASSERT_TRUE(
          opened->catalog
              ->setServiceWait(duration_cast<milliseconds>(until.time_since_epoch()).count())
              .ok());
      ASSERT_TRUE(opened->catalog->commit().ok());
    }
    test::RecordingObserver frontEnd;
    const std::size_t listedBefore = service_.cookiesFor("h").size();
    const Status result = app::runBackupSession(o, reporter_, frontEnd);
    const std::vector<std::string> words = frontEnd.words();
    if (passed) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(words.back(), "finished:2/0/0");
      EXPECT_GT(service_.cookiesFor("h").size(), listedBefore);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(words, (std::vector<std::string>{"folder", "catalog:opened", "still waiting"}));
      EXPECT_EQ(service_.cookiesFor("h").size(), listedBefore);
      // The home is free again: the catalogue opens.
      EXPECT_TRUE(catalog::Catalog::open(o.folder));
    }
  }
}

TEST_F(BackupSessionTest, ACatalogueThatCannotBeUsedLeavesARunWithoutOne) {
  app::BackupOptions o = options("h");
  o.album = true;
  fs::create_directories(o.folder);
  std::ofstream(fs::path(o.folder) / ".tovrin") << "a file where the catalogue's folder goes";

  ASSERT_TRUE(app::runBackupSession(o, reporter_, frontEnd_).ok());
  const std::vector<std::string> words = frontEnd_.words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_TRUE(words[1].starts_with("catalog:unusable:")) << words[1];
  EXPECT_EQ(words.back(), "finished:2/0/0");
  // The album is built from the catalogue: without one there is none.
  EXPECT_EQ(placeOf(words, "album:built"), std::ssize(words));
  EXPECT_FALSE(savedPhoto(o.folder, "a").empty());
}

TEST_F(BackupSessionTest, AHomeTheServiceDoesNotKnowLeavesNoFolder) {
  app::BackupOptions o = options("nobody");
  o.album = true;
  ASSERT_TRUE(app::runBackupSession(o, reporter_, frontEnd_).ok());
  EXPECT_FALSE(fs::exists(o.folder));
  EXPECT_EQ(placeOf(frontEnd_.words(), "album:built"), std::ssize(frontEnd_.words()));

  // A folder that was there before the run is the user's, and stays.
  fs::create_directories(o.folder);
  ASSERT_TRUE(app::runBackupSession(o, reporter_, frontEnd_).ok());
  EXPECT_TRUE(fs::exists(o.folder));
}

}  // namespace
}  // namespace tovrin
