#include "platform/rename_exclusive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

// Both ways of renaming take a free name, and leave a taken one as it was: the rename of the
// system, and the link that stands in for it where a file system has none.
TEST(RenameExclusive, TakesOnlyAFreeName) {
  struct Way {
    const char* name;
    int (*rename)(const char*, const char*);
  } ways[] = {{"renameExclusive", &renameExclusive}, {"renameByLink", &renameByLink}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    test::TempDir dir;
    const fs::path from = dir.path() / "from";
    const fs::path to = dir.path() / "to";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    EXPECT_EQ(way.rename(from.c_str(), to.c_str()), EEXIST);
    EXPECT_EQ(test::readFile(to), "old");
    EXPECT_EQ(test::readFile(from), "new");

    fs::remove(to);
    EXPECT_EQ(way.rename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(test::readFile(to), "new");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(way.rename(from.c_str(), (dir.path() / "other").c_str()), ENOENT);
  }
}

}  // namespace
}  // namespace tovrin::platform
