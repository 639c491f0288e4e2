/*
 * Feeds a SidecarWriter the events of a run and checks which .xmp files end up beside the media
 * and what they hold. A PageListed event comes first in each test, since it brings the posts that
 * later events name only by ID. The saved and found events then lead to sidecars, which are
 * compared with the packet that xmpPacket makes for the same post and base address. The tests also
 * cover sidecars already there, a home folder moved during the run, failed writes and events from
 * several threads.
 */
#include "sidecar/sidecar_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sidecar/xmp_sidecar.h"
#include "support/sample_post.h"
#include "support/temp_dir.h"

namespace tovrin::sidecar {
namespace {

const std::string kBase = "https://service.test";

Post photo(std::string id) {
  return test::samplePost(std::move(id), "summary", "image", "https://img.test/1.jpg");
}

// EXPECT is used because ASSERT can't be used in a function that returns a value. A failed packet
// becomes an empty text after the failure is noted.
std::string packetOf(const Post& post) {
  Result<std::string> packet = xmpPacket(post, kBase);
  EXPECT_TRUE(packet.ok());
  return packet.ok() ? packet.value() : "";
}

// Only the event is made, not the media file, so a test that needs the file writes it itself.
job::MediaFinished saved(const std::string& postID, const std::string& path) {
  return job::MediaFinished{postID, MediaKind::photo, SavedFile{path, 4, {}}};
}

TEST(SidecarWriter, WritesBesideSavedAndFoundMedia) {
  test::TempDir dir;
  const std::string folder = dir.folder();
  Post fetched = photo("p1");
  fetched.record = R"({"id":"p1"})";
  const Post refused = test::samplePost("p2", "media", "video/nate");
  const Post found = photo("p3");
  for (const char* name : {"p3.jpg", "p3.mp4"}) std::ofstream(folder + name) << "data";
  // A sidecar that is already there must keep its text, even though its media is reported as
  // found.
  std::ofstream(folder + "p3.mp4.xmp") << "the user's own";

  SidecarWriter writer(kBase);
  writer.onEvent(job::PageListed{{fetched, refused, found}});
  writer.onEvent(saved("p1", folder + "p1.jpg"));
  writer.onEvent(job::MediaFinished{"p2", MediaKind::video, Refused{404}});
  // A run that finds files by name finds the sidecars too: they get none of their own.
  writer.onEvent(
      job::AlreadySaved{"p3", {folder + "p3.jpg", folder + "p3.mp4", folder + "p3.mp4.xmp"}});

  // The exact list shows three absences: p2 was refused and gets no sidecar, p1.jpg was only
  // announced, and there is no p3.mp4.xmp.xmp.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"p1.jpg.xmp", "p3.jpg", "p3.jpg.xmp", "p3.mp4",
                                                   "p3.mp4.xmp"}));
  EXPECT_EQ(test::readFile(folder + "p1.jpg.xmp"), packetOf(fetched));
  EXPECT_EQ(test::readFile(folder + "p3.jpg.xmp"), packetOf(found));
  EXPECT_EQ(test::readFile(folder + "p3.mp4.xmp"), "the user's own");
  EXPECT_EQ(writer.failures(), 0u);
  EXPECT_EQ(writer.firstFailure(), std::nullopt);
}

// A writer made for a home's folder keeps to it, as the run does: moved away part-way through
// the run, with a new folder made under its name, it takes the sidecars of the media saved and
// found in it, a sidecar found there stays as it is, and the new folder stays empty.
TEST(SidecarWriter, WritesIntoTheFolderItWasMadeFor) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path home = dir.path() / "h";
  const fs::path old = dir.path() / "h.old";
  fs::create_directory(home);
  // Has to come before the rename: the writer is tied to the folder that bears the name at this
  // moment.
  SidecarWriter writer(kBase, home.string());
  fs::rename(home, old);
  fs::create_directory(home);
  for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) std::ofstream(old / name) << "data";
  std::ofstream(old / "p2.jpg.xmp") << "the user's own";
  const Post fetched = photo("p1");
  const Post found = photo("p3");

  writer.onEvent(job::PageListed{{fetched, photo("p2"), found}});
  // The events go on using the old name, which now leads to the new, empty folder. A writer that
  // simply opened these paths would put the sidecars there.
  const std::string in = home.string() + "/";
  writer.onEvent(saved("p1", in + "p1.jpg"));
  writer.onEvent(job::AlreadySaved{"p2", {in + "p2.jpg"}});
  writer.onEvent(job::AlreadySaved{"p3", {in + "p3.jpg"}});

  EXPECT_EQ(writer.failures(), 0u) << writer.firstFailure().value_or("");
  EXPECT_TRUE(fs::is_empty(home));
  EXPECT_EQ(test::readFile(old / "p1.jpg.xmp"), packetOf(fetched));
  EXPECT_EQ(test::readFile(old / "p2.jpg.xmp"), "the user's own");
  EXPECT_EQ(test::readFile(old / "p3.jpg.xmp"), packetOf(found));
}

TEST(SidecarWriter, CountsFailuresAndGoesOn) {
  test::TempDir dir;
  const std::string folder = dir.folder();
  // A regular file stands where the paths below need a folder, so both writes must fail.
  std::ofstream(folder + "file") << "not a folder";
  SidecarWriter writer(kBase);
  writer.onEvent(job::PageListed{{photo("p1"), photo("p2")}});

  writer.onEvent(saved("p1", folder + "file/p1.jpg"));
  writer.onEvent(job::AlreadySaved{"p2", {folder + "file/p2.jpg"}});
  EXPECT_EQ(writer.failures(), 2u);
  ASSERT_TRUE(writer.firstFailure());
  // The first failure is kept when the second comes: the message names the sidecar of p1, not that
  // of p2.
  EXPECT_NE(writer.firstFailure()->find(folder + "file/p1.jpg.xmp"), std::string::npos)
      << *writer.firstFailure();

  // The same post can still get its sidecar after a failure, and the count stays at 2.
  writer.onEvent(saved("p1", folder + "p1.jpg"));
  EXPECT_EQ(writer.failures(), 2u);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"file", "p1.jpg.xmp"}));
}

TEST(SidecarWriter, PostsOfSeveralThreadsAtOnce) {
  test::TempDir dir;
  const std::string folder = dir.folder();
  std::vector<Post> posts;
  for (int i = 0; i < 24; ++i) {
    posts.push_back(photo("p" + std::to_string(i)));
    posts.back().title = "제목 " + std::to_string(i);
  }
  SidecarWriter writer(kBase);
  // Listed before any thread starts, so each post is known by the time its media is reported.
  writer.onEvent(job::PageListed{posts});
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The threads share out the posts without overlap: with 4 threads, thread 1 takes posts 1,
      // 5, 9 and so on up to 21.
      for (std::size_t i = t; i < posts.size(); i += kThreads) {
        writer.onEvent(saved(posts[i].id, folder + posts[i].id + ".jpg"));
        // Posts finish while other threads are still writing, so finishing one must not disturb
        // the rest.
        writer.onEvent(job::PostFinished{posts[i].id, {}});
      }
    });
  }
  // All threads must be done before the count and the files are read.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(writer.failures(), 0u);
  for (const Post& post : posts) {
    EXPECT_EQ(test::readFile(folder + post.id + ".jpg.xmp"), packetOf(post)) << post.id;
  }
  // One sidecar for each of the 24 posts and nothing else, so no partial file is left either.
  EXPECT_EQ(dir.files().size(), posts.size());
}

}  // namespace
}  // namespace tovrin::sidecar
