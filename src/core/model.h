#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tovrin {

// What a post shows in the list.
struct PostSummary {
  std::string image;
  std::string mediaType;
  std::string type;
  std::string siteName;
  std::string url;
  std::string videoID;
  std::string videoTM;
};

struct Post {
  std::string id;
  std::string homeID;
  std::string postAuth;
  std::string title;
  PostSummary summary;
  std::int64_t createdAt = 0;  // milliseconds since 1970-01-01 UTC
  // The post's object as the page gave it, byte for byte, keys this program does not read
  // included: the only record of the post once the service is gone. Empty in a post not read
  // from a page.
  std::string record;

  bool hasPhoto() const;
  bool hasVideo() const;
  // The post's page under `serviceBase`, home and post ID each one escaped path segment.
  std::string page(std::string_view serviceBase) const;
  // The page's layer that holds a video's address.
  std::string detailPage(std::string_view serviceBase) const {
    return page(serviceBase) + "/layer";
  }
};

struct PostsResponse {
  std::vector<Post> posts;
  std::string searchType;
  std::int64_t totalCount = 0;
  std::int64_t lastDate = 0;
};

// Reads the first JSON value of `body` as one page of the post list. Keys match exactly or,
// failing that, without regard to ASCII case; unknown keys are skipped, however deeply nested;
// null leaves the zero value; a value of the wrong kind fails the whole page, and so does a page
// listing more than 10,000 posts. A lone UTF-16 surrogate escape reads as U+FFFD.
Result<PostsResponse> decodePostsResponse(std::string_view body);

// One compact JSON object, keys in field order, with HTML-safe escapes and every byte that is
// not valid UTF-8 written as \ufffd, so the line is always valid JSON.
std::string encodePost(const Post& post);

}  // namespace tovrin
