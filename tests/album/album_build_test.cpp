// The album built from a catalogue: thumbnails made once and again only for a changed file,
// pages written only when they change, and files a decoder cannot or must not read shown as a
// placeholder without stopping anything.
#include "album/album_build.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "album/album_pages.h"
#include "catalog/album_store.h"
#include "catalog/sql_query.h"
#include "core/content_hash.h"
#include "core/sanitized.h"
#include "support/temp_dir.h"
#include "test_images.h"

namespace tovrin::album {
namespace {

namespace fs = std::filesystem;

// 2020-03-15 12:00:00 UTC, and a month in milliseconds, near enough.
constexpr std::int64_t kMarch2020 = 1584273600000;
constexpr std::int64_t kMonth = 31LL * 24 * 3600 * 1000;

struct Medium {
  std::string name;
  std::string bytes;
  MediaKind kind = MediaKind::photo;
};

class AlbumBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    fs::create_directories(folder());
  }

  std::string folder() const { return home_.path().string() + "/h"; }

  // A run that lists `posts` (with their created times) and saves `media` for the post named
  // in each medium's name ("ID.ext").
  void record(const std::vector<std::pair<std::string, std::int64_t>>& posts,
              const std::vector<Medium>& media) {
    Result<catalog::Opened> opened = catalog::Catalog::open(folder());
    ASSERT_TRUE(opened) << opened.error().message;
    catalog::Catalog& c = *opened->catalog;
    ASSERT_TRUE(c.beginRun(kMarch2020).ok());
    std::vector<Post> listed;
    for (const auto& [id, at] : posts) {
      Post p;
      p.id = id;
      p.title = "title " + id;
      p.createdAt = at;
      p.record = "{}";
      p.summary.type = "media";
      listed.push_back(p);
    }
    ASSERT_TRUE(c.listPosts(listed, 0).ok());
    for (const Medium& m : media) {
      std::ofstream(folder() + "/" + m.name, std::ios::binary) << m.bytes;
      const auto digest = hashFile(folder() + "/" + m.name, kSavedFileHash);
      ASSERT_TRUE(digest.ok());
      const std::string id = m.name.substr(0, m.name.find('.'));
      ASSERT_TRUE(
          c.saveFile({id, m.name, m.bytes.size(), digest.value()}, m.kind, kMarch2020).ok());
      ASSERT_TRUE(c.setOutcome(id, {catalog::PostResult::saved}).ok());
    }
    ASSERT_TRUE(c.endRun(catalog::RunEnd::finished, true, kMarch2020).ok());
    ASSERT_TRUE(c.commit().ok());
  }

  Result<AlbumReport> build(const std::string& decoder = TOVRIN_THUMBNAILER) {
    Result<catalog::Opened> opened = catalog::Catalog::open(folder());
    if (!opened) return Error{ErrorKind::disk, opened.error().message};
    return buildAlbum(*opened->catalog, {"h", decoder, kMarch2020, 2}, StopSource().get_token());
  }

  std::string read(const std::string& name) const {
    std::ifstream in(folder() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::int64_t modified(const std::string& name) const {
    struct stat st {};
    if (::stat((folder() + "/" + name).c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }
  std::vector<std::vector<std::string>> thumbnails() const {
    return test::query(catalog::catalogPath(folder()),
                       "SELECT post_id, result, width, height FROM thumbnails ORDER BY post_id");
  }

  test::TempDir home_;
};

TEST_F(AlbumBuildTest, MakesEachThumbnailOnceAndWritesOnlyThePagesThatChange) {
  record({{"a", kMarch2020}, {"b", kMarch2020 - kMonth}, {"v", kMarch2020 - 13 * kMonth}},
         {{"a.jpg", test::jpegImage(1600, 1200)},
          {"b.jpg", test::jpegImage(600, 900)},
          {"v.mp4", "not decoded", MediaKind::video}});
  auto first = build();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->thumbnailsMade, 2u);
  EXPECT_EQ(first->pagesWritten, 3u);  // March and February 2020, February 2019
  EXPECT_EQ(first->index, folder() + "/index.html");
  EXPECT_EQ(thumbnails(), (std::vector<std::vector<std::string>>{{"a", "made", "320", "240"},
                                                                 {"b", "made", "213", "320"}}));
  EXPECT_TRUE(fs::exists(folder() + "/album/thumbs/a-a.jpg"));
  EXPECT_NE(read("album/2020-03.html").find("thumbs/a-a.jpg\" width=\"320\" height=\"240\""),
            std::string::npos);
  for (const char* shared : {"album/style.css", "album/placeholder.svg", "album/video.svg"}) {
    EXPECT_TRUE(fs::exists(folder() + "/" + shared)) << shared;
  }

  // Nothing new: nothing decoded, no month page touched.
  const std::int64_t march = modified("album/2020-03.html");
  const std::int64_t thumb = modified("album/thumbs/a-a.jpg");
  auto again = build();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->thumbnailsMade, 0u);
  EXPECT_EQ(again->pagesWritten, 0u);
  EXPECT_EQ(modified("album/2020-03.html"), march);
  EXPECT_EQ(modified("album/thumbs/a-a.jpg"), thumb);

  // A changed file gets a new thumbnail, and only its month a new page; a thumbnail deleted
  // since is made again.
  record({{"a", kMarch2020}, {"b", kMarch2020 - kMonth}, {"v", kMarch2020 - 13 * kMonth}},
         {{"a.jpg", test::jpegImage(900, 1200)}});
  fs::remove(folder() + "/album/thumbs/b-b.jpg");
  auto changed = build();
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->thumbnailsMade, 2u);
  EXPECT_EQ(changed->pagesWritten, 1u);
  EXPECT_NE(read("album/2020-03.html").find("thumbs/a-a.jpg\" width=\"240\" height=\"320\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(folder() + "/album/thumbs/b-b.jpg"));
}

TEST_F(AlbumBuildTest, AFileThatCannotBeDecodedShowsAPlaceholderAndItsReason) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string result;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"text.jpg", "<html>not a photo</html>", "not an image", "그림 파일이 아닙니다"},
      {"svg.png", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", "not an image",
       "그림 파일이 아닙니다"},
      {"cut.jpg", test::truncatedJpeg(), "damaged", "그림이 손상되었습니다"},
      {"huge.png", test::zeroPng(30000, 30000), "too large", "그림이 너무 큽니다"},
  };
  std::vector<std::pair<std::string, std::int64_t>> posts{{"good", kMarch2020}};
  std::vector<Medium> media{{"good.jpg", test::jpegImage(800, 600)}};
  for (const Case& c : cases) {
    const std::string id = c.name.substr(0, c.name.find('.'));
    posts.emplace_back(id, kMarch2020 - 1000 * static_cast<std::int64_t>(posts.size()));
    media.push_back({c.name, c.bytes});
  }
  record(posts, media);
  auto built = build();
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->thumbnailsMade, 1u);
  EXPECT_EQ(built->thumbnailsFailed, cases.size());
  EXPECT_EQ(built->firstFailure, "");  // every reason is the file's own
  const std::string page = read("album/2020-03.html");
  for (const Case& c : cases) {
    const std::string id = c.name.substr(0, c.name.find('.'));
    EXPECT_EQ(test::queryValue(catalog::catalogPath(folder()),
                               "SELECT result FROM thumbnails WHERE post_id = '" + id + "'"),
              c.result)
        << c.name;
    const auto article = page.find("id=\"post-" + id + "\"");
    ASSERT_NE(article, std::string::npos) << c.name;
    const std::string post = page.substr(article, page.find("</article>", article) - article);
    EXPECT_NE(post.find("<img src=\"placeholder.svg\""), std::string::npos) << c.name;
    EXPECT_NE(post.find(c.shown), std::string::npos) << c.name;
    // The saved file itself is left as it was, and linked.
    EXPECT_EQ(read(c.name), c.bytes) << c.name;
    EXPECT_NE(post.find("href=\"../" + c.name + "\""), std::string::npos) << c.name;
  }
#ifndef TOVRIN_SANITIZED
  // No decoder went past the program's memory bound (what it decoded included).
  rusage decoders{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &decoders), 0);
  EXPECT_LT(decoders.ru_maxrss, 256 * 1024);  // KiB
#endif
  // Not tried again while the files stay as they are.
  auto again = build();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->thumbnailsMade + again->thumbnailsFailed, 0u);
}

// A decoder that dies on its request, or cannot start, costs nothing lasting: the thumbnails
// are placeholders until the next build makes them, and so are those an older build recorded
// as failed by the decoder.
TEST_F(AlbumBuildTest, ADecoderThatCrashesOrIsMissingDoesNotStopTheAlbum) {
  record({{"a", kMarch2020}, {"b", kMarch2020 - 1000}},
         {{"a.jpg", test::jpegImage(640, 480)}, {"b.jpg", test::jpegImage(640, 480)}});
  const std::string crashing = home_.path().string() + "/crashing-decoder";
  std::ofstream(crashing) << "#!/bin/sh\nhead -c 1 >/dev/null\nkill -SEGV $$\n";
  fs::permissions(crashing, fs::perms::owner_all);

  auto missing = build(home_.path().string() + "/no-such-decoder");
  ASSERT_TRUE(missing.ok()) << missing.error().message;
  EXPECT_EQ(missing->thumbnailsMade, 0u);
  EXPECT_TRUE(missing->firstFailure.starts_with("no decoder: ")) << missing->firstFailure;
  EXPECT_TRUE(thumbnails().empty());
  EXPECT_NE(read("album/2020-03.html").find("미리보기를 만들 수 없습니다: 아직 만들지 못했습니다"),
            std::string::npos);

  auto crashed = build(crashing);
  ASSERT_TRUE(crashed.ok()) << crashed.error().message;
  EXPECT_EQ(crashed->thumbnailsFailed, 2u);
  EXPECT_EQ(crashed->firstFailure, "decoder failed: ended by signal 11");
  EXPECT_TRUE(thumbnails().empty());
  EXPECT_NE(read("album/2020-03.html").find("미리보기를 만들 수 없습니다: 아직 만들지 못했습니다"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(folder() + "/index.html"));

  {
    Result<catalog::Opened> opened = catalog::Catalog::open(folder());
    ASSERT_TRUE(opened);
    catalog::AlbumStore store(*opened->catalog);
    auto posts = store.albumPosts();
    ASSERT_TRUE(posts.ok());
    const catalog::AlbumFile& a = posts->front().files.front();
    ASSERT_EQ(a.name, "a.jpg");
    ASSERT_TRUE(
        store.setThumbnail("a", a.name, a.hash, catalog::ThumbnailState::decoderFailed, 0, 0).ok());
    ASSERT_TRUE(opened->catalog->commit().ok());
  }
  auto made = build();
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(made->thumbnailsMade, 2u);
  EXPECT_EQ(thumbnails(), (std::vector<std::vector<std::string>>{{"a", "made", "320", "240"},
                                                                 {"b", "made", "320", "240"}}));
}

// A build stopped part-way (the program closed, Ctrl-C) keeps the thumbnails it made, and the
// next one makes only the rest.
TEST_F(AlbumBuildTest, AStoppedBuildKeepsWhatItMade) {
  std::vector<std::pair<std::string, std::int64_t>> posts;
  std::vector<Medium> media;
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
    posts.emplace_back(id, kMarch2020);
    media.push_back({std::string(id) + ".jpg", test::jpegImage(1200, 900)});
  }
  record(posts, media);
  {
    Result<catalog::Opened> opened = catalog::Catalog::open(folder());
    ASSERT_TRUE(opened);
    StopSource stop;
    auto stopped = buildAlbum(*opened->catalog, {"h", TOVRIN_THUMBNAILER, kMarch2020, 2},
                              stop.get_token(), [&](const AlbumProgress& progress) {
                                if (progress.thumbnailsDone == 1) stop.request_stop();
                              });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, ErrorKind::stopped);
  }
  const std::size_t kept = thumbnails().size();
  EXPECT_GE(kept, 1u);
  EXPECT_LT(kept, media.size());
  auto rest = build();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->thumbnailsMade, media.size() - kept);
  EXPECT_EQ(thumbnails().size(), media.size());
}

// What no page shows any more of what the album made goes: a month page whose post moved, a
// thumbnail of a file since superseded, and the leftovers of a killed decoder. Whatever else
// stands in the album's folders stays, however like the album's own its name looks.
TEST_F(AlbumBuildTest, RemovesOnlyWhatItMadeAndNoPageShows) {
  record({{"a", kMarch2020 - kMonth}, {"b", kMarch2020}},
         {{"a.jpg", test::jpegImage(400, 300)}, {"b.jpg", test::jpegImage(400, 300)}});
  ASSERT_TRUE(build().ok());
  ASSERT_TRUE(fs::exists(folder() + "/album/2020-02.html"));
  ASSERT_TRUE(fs::exists(folder() + "/album/thumbs/b-b.jpg"));
  const char* usersOwn[] = {"album/notes.html", "album/1999-01.html", "album/thumbs/old-x.jpg",
                            "album/thumbs/IMG_0001.jpg"};
  for (const char* name : usersOwn) std::ofstream(folder() + "/" + name) << "the user's own";
  std::ofstream(folder() + "/album/thumbs/a-a.jpg.part") << "left by a killed decoder";

  // Post a moves to January, and b's photo is superseded by one of another name.
  record({{"a", kMarch2020 - 2 * kMonth}, {"b", kMarch2020}},
         {{"b.x.jpg", test::jpegImage(300, 400)}});
  ASSERT_TRUE(build().ok());
  for (const char* gone :
       {"album/2020-02.html", "album/thumbs/b-b.jpg", "album/thumbs/a-a.jpg.part"}) {
    EXPECT_FALSE(fs::exists(folder() + "/" + gone)) << gone;
  }
  for (const char* kept : {"album/2020-01.html", "album/2020-03.html", "album/thumbs/a-a.jpg",
                           "album/thumbs/b-b.x.jpg"}) {
    EXPECT_TRUE(fs::exists(folder() + "/" + kept)) << kept;
  }
  for (const char* name : usersOwn) EXPECT_EQ(read(name), "the user's own") << name;
}

// A link where a folder of the album belongs is not entered: the album writes nothing and
// removes nothing in the folder it leads to. A link planted under a thumbnail's working name
// is not written through.
TEST_F(AlbumBuildTest, FollowsNoLink) {
  record({{"a", kMarch2020}}, {{"a.jpg", test::jpegImage(400, 300)}});
  const std::string elsewhere = home_.path().string() + "/elsewhere";
  const std::vector<std::string> usersOwn = {"2020-03.html", "IMG_0001.jpg", "holiday-2018.jpg",
                                             "thumbs"};
  for (const char* linked : {"album/thumbs", "album"}) {
    SCOPED_TRACE(linked);
    fs::remove_all(folder() + "/album");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    for (const std::string& name : usersOwn) std::ofstream(elsewhere + "/" + name) << "own";
    fs::create_directories(fs::path(folder() + "/" + linked).parent_path());
    fs::create_directory_symlink(elsewhere, folder() + "/" + linked);

    auto built = build();
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().message.find(folder() + "/" + linked + ": not a folder"),
              std::string::npos)
        << built.error().message;
    std::vector<std::string> there;
    for (const auto& entry : fs::directory_iterator(elsewhere)) {
      there.push_back(entry.path().filename().string());
      EXPECT_EQ(test::readFile(entry.path()), "own") << there.back();
    }
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, (std::vector<std::string>{"2020-03.html", "IMG_0001.jpg", "holiday-2018.jpg",
                                               "thumbs"}));
  }

  fs::remove_all(folder() + "/album");
  fs::create_directories(folder() + "/album/thumbs");
  const std::string victim = elsewhere + "/holiday-2018.jpg";
  fs::create_symlink(victim, folder() + "/album/thumbs/a-a.jpg.part");
  auto built = build();
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->thumbnailsMade, 1u);
  EXPECT_EQ(test::readFile(victim), "own");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() + "/album/thumbs/a-a.jpg")));
}

// A "photo" the service answered as a page (or anything else that is not of an inert type) is
// named on its month's page, never linked, and given no thumbnail, whatever it holds.
TEST_F(AlbumBuildTest, OnlyInertMediaAreLinkedOrDecoded) {
  record({{"p1", kMarch2020}, {"P2", kMarch2020 - 1000}},
         {{"p1.html", test::jpegImage(400, 300)}, {"P2.JPG", test::jpegImage(400, 300)}});
  auto built = build();
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->thumbnailsMade, 1u);
  EXPECT_EQ(built->thumbnailsFailed, 0u);
  EXPECT_EQ(thumbnails(), (std::vector<std::vector<std::string>>{{"P2", "made", "320", "240"}}));
  const std::string page = read("album/2020-03.html");
  EXPECT_EQ(page.find("p1.html\""), std::string::npos);
  EXPECT_NE(page.find("앨범에서 열지 않는 형식의 파일입니다: p1.html"), std::string::npos);
  EXPECT_NE(page.find("href=\"../P2.JPG\""), std::string::npos);
}

}  // namespace
}  // namespace tovrin::album
