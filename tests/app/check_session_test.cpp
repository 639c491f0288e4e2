// The check as both front ends start it: its opening, its progress and its report as events.

#include "app/check_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>
#include <vector>

#include "app/backup_session.h"
#include "job/recording_observer.h"
#include "support/fake_service.h"
#include "support/recording_analytics.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Runs real checks on temporary folders and judges them by the events they send. RecordingCheck
// keeps a copy of each event in order of arrival, so a test can look at the whole sequence after
// runCheckSession returns. One test first makes a backup from the fake service and removes a file
// from it; the other checks homes that hold no backup.
struct RecordingCheck final : catalog::CheckObserver {
  void onEvent(const catalog::CheckEvent& event) override { events.push_back(event); }
  std::vector<catalog::CheckEvent> events;
};

TEST(CheckSession, TellsItsStartItsProgressAndWhatItFound) {
  test::FakeService service({{"h", {"a", "b"}}});
  test::TempDir dir;
  test::RecordingAnalytics reporter;
  test::RecordingObserver run;
  app::BackupOptions backup;
  backup.homeID = "h";
  backup.folder = (dir.path() / "h").string();
  backup.service.base = service.base();
  ASSERT_TRUE(app::runBackupSession(backup, reporter, run).ok());
  std::string removed;
  for (const auto& entry : fs::directory_iterator(backup.folder)) {
    // The front part of a saved name is not known here, so the file of post b is found by its
    // ending.
    if (entry.path().filename().string().ends_with("-b.png")) removed = entry.path().filename();
  }
  ASSERT_TRUE(fs::remove(fs::path(backup.folder) / removed));

  RecordingCheck check;
  auto report = app::runCheckSession(backup.folder, check, {});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->missing, 1u);
  // A start, at least one progress and an end; events[1] below relies on this.
  ASSERT_GE(check.events.size(), 3u);
  const auto* started = std::get_if<catalog::CheckStarted>(&check.events.front());
  ASSERT_NE(started, nullptr);
  // The removed file still counts: 2 files expected, 1 of them missing.
  EXPECT_EQ(started->files, 2u);
  EXPECT_TRUE(std::holds_alternative<catalog::VerifyProgress>(check.events[1]));
  const auto* finished = std::get_if<catalog::CheckFinished>(&check.events.back());
  ASSERT_NE(finished, nullptr);
  EXPECT_TRUE(finished->recorded);
  ASSERT_EQ(finished->report.problems.size(), 1u);
  EXPECT_EQ(finished->report.problems[0].name, removed);
}

TEST(CheckSession, AHomeNeverBackedUpIsToldSo) {
  test::TempDir dir;
  // First a folder that does not exist, then one that exists but is empty.
  for (const fs::path& home : {dir.path() / "no folder", dir.path()}) {
    SCOPED_TRACE(home);
    RecordingCheck check;
    auto report = app::runCheckSession(home.string(), check, {});
    EXPECT_FALSE(report);
    ASSERT_EQ(check.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<catalog::CheckNeverBackedUp>(check.events[0]));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "no folder")) << "a check makes nothing";
}

}  // namespace
}  // namespace tovrin
