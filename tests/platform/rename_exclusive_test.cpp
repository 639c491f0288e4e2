#include "platform/rename_exclusive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

// Both ways of renaming take a free name, and leave a taken one as it was: the rename of the
// system, and the link that stands in for it where a file system has none. The names are those
// of the folder held open, wherever it has gone since.
TEST(RenameExclusive, TakesOnlyAFreeName) {
  struct Way {
    const char* name;
    int (*rename)(int, const char*, int, const char*);
  } ways[] = {{"renameExclusive", &renameExclusive}, {"renameByLink", &renameByLink}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    test::TempDir dir;
    const fs::path opened = dir.path() / "opened";
    fs::create_directory(opened);
    const int folder = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const fs::path moved = dir.path() / "moved";
    fs::rename(opened, moved);
    fs::create_directory(opened);
    std::ofstream(moved / "from") << "new";
    std::ofstream(moved / "to") << "old";
    EXPECT_EQ(way.rename(folder, "from", folder, "to"), EEXIST);
    EXPECT_EQ(test::readFile(moved / "to"), "old");
    EXPECT_EQ(test::readFile(moved / "from"), "new");

    fs::remove(moved / "to");
    EXPECT_EQ(way.rename(folder, "from", folder, "to"), 0);
    EXPECT_EQ(test::readFile(moved / "to"), "new");
    EXPECT_FALSE(fs::exists(moved / "from"));
    EXPECT_TRUE(fs::is_empty(opened));
    EXPECT_EQ(way.rename(folder, "from", folder, "other"), ENOENT);
    // A path for a folder, as before.
    EXPECT_EQ(way.rename(AT_FDCWD, (moved / "to").c_str(), folder, "back"), 0);
    EXPECT_EQ(test::readFile(moved / "back"), "new");
    ::close(folder);
  }
}

}  // namespace
}  // namespace tovrin::platform
