// The thumbnails' two sides on their own: which outcomes are kept for good, a maker that cannot
// start its threads, and a decoder that writes only a file it makes.
#include "album/thumbnail_maker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "album/thumbnail_decode.h"
#include "core/sanitized.h"
#include "support/temp_dir.h"
#include "test_images.h"

namespace tovrin::album {
namespace {

namespace fs = std::filesystem;

// Only what the file itself causes is kept; a decoder that timed out, was killed or crashed
// (a stalled disk, a loaded machine) is tried again on the next build.
TEST(ThumbnailResult, OnlyWhatTheFileCausesIsLasting) {
  const std::pair<const char*, bool> cases[] = {
      {"made", true},
      {"not an image", true},
      {"too large", true},
      {"damaged", true},
      {"decoder failed", false},
      {"cannot write", false},
      {"no decoder", false},
      {"", false},
  };
  for (const auto& [result, lasting] : cases) {
    EXPECT_EQ(ThumbnailResult{result}.lasting(), lasting) << result;
  }
}

// With no thread to be had, the calling thread drives the decoders' work alone: the build ends
// with every task answered, and the process goes on.
TEST(MakeThumbnails, ThreadsThatCannotStartLeaveFewerDecoders) {
#ifdef TOVRIN_SANITIZED
  GTEST_SKIP() << "a sanitizer's own threads do not bear a process limit";
#else
  test::TempDir dir;
  std::vector<ThumbnailTask> tasks;
  for (const char* name : {"a", "b", "c", "d"}) {
    tasks.push_back({dir.folder() + name + ".jpg", dir.folder() + name + "-thumb.jpg"});
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No more processes or threads for this user: root is held to the limit only as another.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
    const rlimit none{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(4);
    const std::vector<ThumbnailResult> results =
        makeThumbnails(TOVRIN_THUMBNAILER, tasks, 4, StopSource().get_token());
    for (const ThumbnailResult& r : results) {
      // The decoder cannot start either: a passing failure, tried again next time.
      if (r.result != "no decoder") std::_Exit(5);
    }
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// The decoder writes a thumbnail only as a file it makes: a name that stands already, a link
// planted under it above all, fails the thumbnail and leaves what it names as it was.
TEST(MakeThumbnail, WritesOnlyAFileItMakes) {
  ASSERT_TRUE(startDecoder("thumbnail_maker_test"));
  test::TempDir dir;
  const std::string source = dir.folder() + "photo.jpg";
  std::ofstream(source, std::ios::binary) << test::jpegImage(640, 480);
  const std::string victim = dir.folder() + "victim.txt";
  std::ofstream(victim) << "the user's own";

  const std::string linked = dir.folder() + "linked.jpg.part";
  fs::create_symlink(victim, linked);
  const std::string standing = dir.folder() + "standing.jpg.part";
  std::ofstream(standing) << "stands here";
  const std::string dangling = dir.folder() + "dangling.jpg.part";
  fs::create_symlink(dir.folder() + "made-through-a-link", dangling);
  for (const std::string& target : {linked, standing, dangling}) {
    const Decoded decoded = makeThumbnail(source, target);
    EXPECT_EQ(decoded.result, "cannot write") << target;
    EXPECT_NE(decoded.detail.find(target), std::string::npos) << decoded.detail;
  }
  EXPECT_EQ(test::readFile(victim), "the user's own");
  EXPECT_EQ(test::readFile(standing), "stands here");
  EXPECT_FALSE(fs::exists(dir.folder() + "made-through-a-link"));

  const Decoded made = makeThumbnail(source, dir.folder() + "new.jpg.part");
  EXPECT_EQ(made.result, "made");
  EXPECT_EQ(made.width, 320);
  EXPECT_GT(fs::file_size(dir.folder() + "new.jpg.part"), 0u);
}

}  // namespace
}  // namespace tovrin::album
