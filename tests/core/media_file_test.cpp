// How a whole body goes into place: never over another file, an earlier file of other bytes kept
// as a version, the same bytes written again in their place with no version kept.

#include "core/media_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/failing_locks.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` as an answered body and commits it under `name`.
Result<Placed> commitBody(const std::string& folder, std::string_view bytes,
                          const std::string& name, const std::string& earlier = {},
                          std::optional<std::int64_t> modifiedAtMillis = {}) {
  MediaFile file(folder);
  http::ResponseHead ok;
  ok.status = 200;
  if (Status s = file.begin(ok); !s) return s.error();
  if (Status s = file.write(bytes); !s) return s.error();
  return file.commit(name, modifiedAtMillis, earlier);
}

// The two ways a body waits for its name: an unnamed file where the file system holds one, a
// temporary name where it does not. Every rule of a commit holds for both.
enum class Waits { unnamed, named };

const char* nameOf(Waits waits) {
  return waits == Waits::unnamed ? "unnamed" : "under a temporary name";
}

// Runs `test` once for each way, with a trace that says which.
template <class Test>
void forBothWays(const Test& test) {
  for (Waits waits : {Waits::unnamed, Waits::named}) {
    SCOPED_TRACE(nameOf(waits));
    std::optional<test::NamedTempFiles> named;
    if (waits == Waits::named) named.emplace();
    test(waits);
  }
}

// Whether the file system of `folder` holds unnamed files at all: where it does not, both ways
// are the named one.
bool holdsUnnamedFiles(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  (void)folder;
  return false;
#endif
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
  constexpr std::int64_t kModifiedAt = 1561971903250;  // 2019-07-01 09:05:03.250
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
  forBothWays([&](Waits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      test::TempDir dir;
      for (const auto& [name, bytes] : c.before) std::ofstream(dir.path() / name) << bytes;
      auto placed = commitBody(dir.folder(), "new", "p.jpg", c.earlier, kModifiedAt);
      ASSERT_TRUE(placed.ok()) << placed.error().message;
      EXPECT_EQ(placed->name, c.placedAt);
      EXPECT_EQ(placed->unchanged, c.unchanged);
      struct stat st {};
      ASSERT_EQ(::stat((dir.path() / c.placedAt).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, kModifiedAt / 1000);
      EXPECT_EQ(st.st_mtim.tv_nsec, kModifiedAt % 1000 * 1000000);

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
  });
}

// Versions of one name kept within the same second take names of their own.
TEST(MediaFileCommit, AVersionNeverReplacesAnother) {
  forBothWays([](Waits) {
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
  });
}

// Something other than a file under the name is no medium's to move: the body is not saved,
// and the earlier file set aside for it goes back to its name.
TEST(MediaFileCommit, AFolderUnderTheNameStays) {
  forBothWays([](Waits) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "p.jpg");
    std::ofstream(dir.path() / "old.jpg") << "old";
    auto placed = commitBody(dir.folder(), "new", "p.jpg", "old.jpg");
    EXPECT_FALSE(placed.ok());
    EXPECT_TRUE(fs::is_directory(dir.path() / "p.jpg"));
    EXPECT_EQ(everything(dir.path()), (std::map<std::string, std::string>{{"old.jpg", "old"}}));
  });
}

// While it is written, the body has no name in the folder where the file system allows; a
// body that is given up leaves nothing either way, and a committed one is hashed as it lies.
TEST(MediaFileCommit, ABodyBeingWrittenHasNoNameUntilCommitted) {
  forBothWays([](Waits waits) {
    test::TempDir dir;
    const bool unnamed = waits == Waits::unnamed && holdsUnnamedFiles(dir.path());
    http::ResponseHead ok;
    ok.status = 200;
    for (bool committed : {false, true}) {
      SCOPED_TRACE(committed ? "committed" : "given up");
      {
        MediaFile file(dir.folder());
        ASSERT_TRUE(file.begin(ok).ok());
        ASSERT_TRUE(file.write(std::string(300u << 10, 'x')).ok());
        const std::vector<std::string> writing = dir.files();
        if (unnamed) {
          EXPECT_EQ(writing, std::vector<std::string>{});
        } else {
          ASSERT_EQ(writing.size(), 1u);
          EXPECT_TRUE(isTemporaryName(writing[0])) << writing[0];
        }
        if (committed) {
          ASSERT_TRUE(file.commit("p.jpg").ok());
          auto onDisk = hashFile(dir.folder() + "p.jpg", std::string(kSavedFileHash));
          ASSERT_TRUE(onDisk.ok());
          EXPECT_EQ(file.digest(), onDisk.value());
        }
      }
      EXPECT_EQ(dir.files(),
                committed ? std::vector<std::string>{"p.jpg"} : std::vector<std::string>{});
    }
  });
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
