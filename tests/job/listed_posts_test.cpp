/*
 * Checks that posts handed to a ListedPosts page by page can be read back by index. Both tests
 * build pages with the helper functions, pass them to add, call close, and only then read the list
 * through size and at. The first compares a page of ordinary and odd posts field by field, and the
 * second checks that order, addresses and dates hold over thousands of posts.
 */
#include "job/listed_posts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::job {
namespace {

Post photo(std::string id, std::string image, std::string home = "h", std::int64_t at = 0) {
  Post post;
  post.id = std::move(id);
  post.homeID = std::move(home);
  post.createdAt = at;
  post.title = "a title the download never reads";
  post.record = R"({"identity":"..."})";
  post.summary.type = "summary";
  post.summary.mediaType = "image+text";
  post.summary.image = std::move(image);
  post.summary.url = "http://service/home/h/post/1";
  return post;
}

Post video(std::string id) {
  Post post;
  post.id = std::move(id);
  post.homeID = "h";
  post.createdAt = 1561971903000;
  post.summary.type = "media";
  post.summary.mediaType = "video/nate";
  post.summary.videoID = "v1";
  return post;
}

Post text(std::string id) {
  Post post;
  post.id = std::move(id);
  post.homeID = "h";
  post.summary.type = "summary";
  post.summary.mediaType = "text";
  return post;
}

// Every post with media comes back as its download reads it, whatever it shares with the first
// one: its ID, home, date, photo address, and whether it has a photo or a video; a post without
// media is not kept.
TEST(ListedPosts, APostComesBackAsItsDownloadReadsIt) {
  const std::string base = "http://127.0.0.1:1/media/photo/h/";
  // The date of -5 checks that the sign survives. The explicit length 6 keeps the zero byte inside
  // "nul\0id", where a plain literal would end at "nul". The last post has an empty ID and home,
  // and follows the longest address and a video.
  const std::vector<Post> page{
      photo("1", base + "1.jpg", "h", 1685577540000),
      text("t"),
      photo("2", base + "2.png", "h", -5),
      photo("a/b", "https://elsewhere/x.jpg", "other home"),
      photo(std::string("nul\0id", 6), base.substr(0, 10)),  // shorter than what it shares
      photo("long", base + std::string(200 << 10, 'x')),     // longer than a block
      video("v"),
      photo("", base + "after-the-long-one.jpg", ""),
  };
  ListedPosts listed;
  listed.add(page);
  listed.close();

  std::vector<Post> expected;
  for (const Post& post : page) {
    // The text post drops out here, so eight posts become seven, and post "2", third in the page,
    // is expected at index 1.
    if (post.hasPhoto() || post.hasVideo()) expected.push_back(post);
  }
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Post& want = expected[i];
    SCOPED_TRACE(want.id.substr(0, 20));
    const std::optional<Post> got = listed.at(i, {});
    // Stops the test before the lines below read through an empty optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, want.id);
    EXPECT_EQ(got->homeID, want.homeID);
    EXPECT_EQ(got->createdAt, want.createdAt);
    EXPECT_EQ(got->summary.image, want.summary.image);
    EXPECT_EQ(got->hasPhoto(), want.hasPhoto());
    EXPECT_EQ(got->hasVideo(), want.hasVideo());
    EXPECT_EQ(listed.id(i), want.id);
    EXPECT_EQ(listed.hasPhoto(i), want.hasPhoto());
    EXPECT_EQ(listed.hasVideo(i), want.hasVideo());
  }
  EXPECT_FALSE(listed.at(expected.size(), {}).has_value()) << "the list ended before it";
}

// Many pages of many posts stay where they were put, block after block.
TEST(ListedPosts, ManyPagesKeepEveryPostInOrder) {
  ListedPosts listed;
  for (int p = 0; p < 40; ++p) {
    std::vector<Post> page;
    for (int i = 0; i < 100; ++i) {
      const std::string id = std::to_string(p) + "-" + std::to_string(i);
      page.push_back(photo(id, "http://m/media/photo/h/" + id + ".jpg", "h", p * 1000 + i));
    }
    listed.add(page);
  }
  listed.close();
  ASSERT_EQ(listed.size(), 4000u);
  // A step of 397 is no multiple of the page size, so page and position both change: index 397 is
  // post "3-97" with date 3097, and the last one read, 3970, is "39-70".
  for (std::size_t i = 0; i < listed.size(); i += 397) {
    const std::string id = std::to_string(i / 100) + "-" + std::to_string(i % 100);
    const std::optional<Post> got = listed.at(i, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, id);
    EXPECT_EQ(got->summary.image, "http://m/media/photo/h/" + id + ".jpg");
    EXPECT_EQ(got->createdAt, static_cast<std::int64_t>(i / 100 * 1000 + i % 100));
  }
}

}  // namespace
}  // namespace tovrin::job
