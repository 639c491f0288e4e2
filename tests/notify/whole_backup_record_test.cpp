// The record of a home's last whole backup, kept beside its catalogue.

#include "notify/whole_backup_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tovrin::notify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Goes through the record's life in order: none, the first one, then a later one that takes its
// place.
TEST(wholeBackupRecord, ARecordIsReadBackAndReplacedWhole) {
  test::TempDir home;
  const std::string folder = home.path().string();
  EXPECT_FALSE(readLastWholeBackup(folder)) << "no record yet";

  // The odd 123 milliseconds show that nothing is rounded to seconds. Adding 48 hours, which is
  // 172800000 ms, gives the 1700172800123 expected in the file.
  const Clock::time_point first(1'700'000'000'123ms);
  ASSERT_TRUE(recordWholeBackup(folder, first).ok()) << "the hidden folder is made";
  EXPECT_EQ(readLastWholeBackup(folder), first);
  const Clock::time_point second = first + 48h;
  ASSERT_TRUE(recordWholeBackup(folder, second).ok());
  EXPECT_EQ(readLastWholeBackup(folder), second);
  EXPECT_EQ(test::readFile(wholeBackupRecordPath(folder)), "1700172800123\n");
  // Nothing but the record is left beside the catalogue's place.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.path() / ".tovrin")) {
    names.push_back(entry.path().filename().string());
  }
  // Comparing the full list also catches a temporary file left behind by either write.
  EXPECT_EQ(names, std::vector<std::string>{"last-whole-backup"});
}

// Covers an empty file, a word, trailing text, a negative number, a second line break and twenty
// digits, which overflow 64 bits.
TEST(wholeBackupRecord, ARecordThatCannotBeReadIsNone) {
  for (const std::string text :
       {"", "soon\n", "12x\n", "-5\n", "12\n\n", "99999999999999999999\n"}) {
    test::TempDir home;
    // The stream doesn't make folders. Without this line no record would be written and the test
    // would pass for the wrong reason.
    fs::create_directories(home.path() / ".tovrin");
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(wholeBackupRecordPath(home.path().string())) << text;
    EXPECT_FALSE(readLastWholeBackup(home.path().string())) << "'" << text << "'";
  }
}

TEST(wholeBackupRecord, AHiddenFolderThatCannotBeMadeIsAnError) {
  test::TempDir home;
  std::ofstream(home.path() / ".tovrin") << "a file where the folder goes";
  const Status recorded = recordWholeBackup(home.path().string(), Clock::now());
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().kind, ErrorKind::disk);
}

}  // namespace
}  // namespace tovrin::notify
