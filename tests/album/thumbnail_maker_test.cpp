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
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "test_images.h"

namespace tovrin::album {
namespace {

namespace fs = std::filesystem;

// Only what the file itself causes is kept; a decoder that timed out, was killed or crashed
// (a stalled disk, a loaded machine) is tried again on the next build.
TEST(ThumbnailResult, OnlyWhatTheFileCausesIsLasting) {
  using catalog::ThumbnailState;
  const std::pair<ThumbnailState, bool> cases[] = {
      {ThumbnailState::made, true},           {ThumbnailState::notAnImage, true},
      {ThumbnailState::tooLarge, true},       {ThumbnailState::damaged, true},
      {ThumbnailState::decoderFailed, false}, {ThumbnailState::cannotWrite, false},
      {ThumbnailState::noDecoder, false},     {ThumbnailState::none, false},
      {ThumbnailState::other, false},
  };
  for (const auto& [result, lasting] : cases) {
    EXPECT_EQ(ThumbnailResult{result}.lasting(), lasting) << catalog::wordOf(result);
  }
}

// With no thread to be had, the calling thread drives the decoders' work alone: the build ends
// with every task answered, and the process goes on.
TEST(MakeThumbnails, ThreadsThatCannotStartLeaveFewerDecoders) {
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
      if (r.result != catalog::ThumbnailState::noDecoder) std::_Exit(5);
    }
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An answer no decoder of this program gives (an empty line, "made" without its size, a word
// of no outcome) is a decoder that failed, tried again on the next build: not a stop that
// leaves the file untold, nor a thumbnail, nor a reason kept for the file.
TEST(MakeThumbnails, AnAnswerNoDecoderGivesIsADecoderThatFailed) {
  test::TempDir dir;
  const char* const answers[] = {"", "made", "made 320", "eaten by a grue\tdetail"};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    const std::string decoder = dir.folder() + "decoder" + std::to_string(i);
    // Answers its one request, then waits for the maker to close the socket.
    std::ofstream(decoder) << "#!/bin/sh\nhead -c 1 >/dev/null\nprintf '%s\\n' '" << answers[i]
                           << "'\ncat >/dev/null\n";
    fs::permissions(decoder, fs::perms::owner_all);
    const std::vector<ThumbnailResult> results =
        makeThumbnails(decoder, {{dir.folder() + "a.jpg", dir.folder() + "a-thumb.jpg"}}, 1,
                       StopSource().get_token());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, catalog::ThumbnailState::decoderFailed) << answers[i];
    EXPECT_EQ(results[0].detail, "answered: " + std::string(answers[i])) << answers[i];
    EXPECT_FALSE(fs::exists(dir.folder() + "a-thumb.jpg")) << answers[i];
  }
}

// The decoder writes a thumbnail only as a file it makes: a name that stands already, a link
// planted under it above all, fails the thumbnail and leaves what it names as it was.
TEST(ThumbnailDecoder, WritesOnlyAFileItMakes) {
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
  const std::string fresh = dir.folder() + "new.jpg.part";

  // One request each, as the maker sends them: the source and the target, each ended by NUL.
  std::string requests;
  for (const std::string& target : {linked, standing, dangling, fresh}) {
    requests += source + '\0' + target + '\0';
  }
  const test::ProcessResult run = test::runProcess({TOVRIN_THUMBNAILER}, {}, requests);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream answers(run.out);
  for (const std::string& target : {linked, standing, dangling}) {
    std::string answer;
    ASSERT_TRUE(std::getline(answers, answer)) << target;
    EXPECT_TRUE(answer.starts_with("cannot write\t" + target + ": ")) << answer;
  }
  std::string made;
  ASSERT_TRUE(std::getline(answers, made));
  EXPECT_EQ(made, "made 320 240");
  EXPECT_EQ(test::readFile(victim), "the user's own");
  EXPECT_EQ(test::readFile(standing), "stands here");
  EXPECT_FALSE(fs::exists(dir.folder() + "made-through-a-link"));
  EXPECT_GT(fs::file_size(fresh), 0u);
}

}  // namespace
}  // namespace tovrin::album
