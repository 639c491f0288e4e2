// How a whole body goes into place: never over another file, an earlier file of other bytes kept
// as a version, the same bytes written again in their place with no version kept.

#include "core/media_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` as an answered body and commits it under `name`.
Result<Placed> commitBody(const std::string& folder, std::string_view bytes,
                          const std::string& name, const std::string& earlier = {}) {
  MediaFile file(folder);
  http::ResponseHead ok;
  ok.status = 200;
  if (Status s = file.begin(ok); !s) return s.error();
  if (Status s = file.write(bytes); !s) return s.error();
  return file.commit(name, std::nullopt, earlier);
}

// Every file under the folder, hidden ones and the versions included, with what it holds.
std::map<std::string, std::string> everything(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), folder).string()] = test::readFile(e.path());
    }
  }
  return files;
}

TEST(MediaFileCommit, NeverTakesThePlaceOfAnotherFile) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;  // name: bytes
    std::string earlier;
    std::string placedAt;
    bool unchanged;
    // What stands afterwards, the versions by the name they were kept from.
    std::map<std::string, std::string> after;
    std::map<std::string, std::string> versions;
  } cases[] = {
      {"a free name", {}, "", "p.jpg", false, {{"p.jpg", "new"}}, {}},
      {"the same bytes keep no version",
       {{"p.jpg", "new"}},
       "",
       "p.jpg",
       true,
       {{"p.jpg", "new"}},
       {}},
      {"other bytes are kept as a version",
       {{"p.jpg", "old"}},
       "",
       "p.jpg",
       false,
       {{"p.jpg", "new"}},
       {{"p.jpg", "old"}}},
      {"an empty file holds nothing to keep",
       {{"p.jpg", ""}},
       "",
       "p.jpg",
       false,
       {{"p.jpg", "new"}},
       {}},
      {"the earlier name with the same bytes keeps the medium",
       {{"old.jpg", "new"}},
       "old.jpg",
       "old.jpg",
       true,
       {{"old.jpg", "new"}},
       {}},
      {"the earlier name with other bytes is kept as a version",
       {{"old.jpg", "old"}},
       "old.jpg",
       "p.jpg",
       false,
       {{"p.jpg", "new"}},
       {{"old.jpg", "old"}}},
      {"both kept when both differ",
       {{"old.jpg", "old"}, {"p.jpg", "stranger"}},
       "old.jpg",
       "p.jpg",
       false,
       {{"p.jpg", "new"}},
       {{"old.jpg", "old"}, {"p.jpg", "stranger"}}},
      {"an earlier name that is gone", {}, "old.jpg", "p.jpg", false, {{"p.jpg", "new"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.before) std::ofstream(dir.path() / name) << bytes;
    auto placed = commitBody(dir.folder(), "new", "p.jpg", c.earlier);
    ASSERT_TRUE(placed.ok()) << placed.error().message;
    EXPECT_EQ(placed->name, c.placedAt);
    EXPECT_EQ(placed->unchanged, c.unchanged);

    std::map<std::string, std::string> expected = c.after;
    std::map<std::string, std::string> kept;
    for (const KeptVersion& k : placed->kept) {
      kept[k.name] = test::readFile(dir.path() / k.version);
      // Which file, and when it gave way.
      EXPECT_TRUE(k.version.starts_with(".tovrin/versions/" + k.name + ".2")) << k.version;
      EXPECT_EQ(k.bytes, c.versions.at(k.name).size());
      expected[k.version] = c.versions.at(k.name);
    }
    EXPECT_EQ(kept, c.versions);
    EXPECT_EQ(everything(dir.path()), expected);  // and no temporary file left
  }
}

// Versions of one name kept within the same second take names of their own.
TEST(MediaFileCommit, AVersionNeverReplacesAnother) {
  test::TempDir dir;
  std::ofstream(dir.path() / "p.jpg") << "1";
  for (const char* bytes : {"2", "3", "4"}) {
    auto placed = commitBody(dir.folder(), bytes, "p.jpg");
    ASSERT_TRUE(placed.ok()) << placed.error().message;
  }
  std::map<std::string, std::string> held;
  for (const auto& [name, bytes] : everything(dir.path())) {
    if (name.starts_with(".tovrin/versions/")) held[bytes] = name;
  }
  EXPECT_EQ(held.size(), 3u);
  EXPECT_EQ(test::readFile(dir.path() / "p.jpg"), "4");
}

// Something other than a file under the name is no medium's to move: the body is not saved,
// and the earlier file set aside for it goes back to its name.
TEST(MediaFileCommit, AFolderUnderTheNameStays) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "p.jpg");
  std::ofstream(dir.path() / "old.jpg") << "old";
  auto placed = commitBody(dir.folder(), "new", "p.jpg", "old.jpg");
  EXPECT_FALSE(placed.ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "p.jpg"));
  EXPECT_EQ(everything(dir.path()), (std::map<std::string, std::string>{{"old.jpg", "old"}}));
}

// The digits are FNV-1a of the ID: the same on every system and in every release, as later runs
// find the file by its name.
TEST(DistinctName, ASuffixOfThePostBeforeTheExtension) {
  struct Case {
    std::string plain;
    std::string id;
    unsigned round;
    std::string name;
  } cases[] = {
      {"h-20190701-000000-a_b.jpg", "a/b", 0, "h-20190701-000000-a_b-3a8e75c1.jpg"},
      {"h-20190701-000000-a_b.jpg",
       "a\x01"
       "b",
       0, "h-20190701-000000-a_b-32f61fef.jpg"},
      {"h-20190701-000000-a_b.jpg", "a/b", 1, "h-20190701-000000-a_b-890e5dc6.jpg"},
      {"h-19700101-000000-x.", "x", 0, "h-19700101-000000-x-fd0c5087."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distinctName(c.plain, c.id, c.round), c.name);
    EXPECT_FALSE(isTemporaryName(c.name));
  }
}

}  // namespace
}  // namespace tovrin
