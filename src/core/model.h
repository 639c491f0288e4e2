#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tovrin {

// What a post shows in the list.
struct PostSummary {
  std::string Image;
  std::string MediaType;
  std::string Type;
  std::string SiteName;
  std::string URL;
  std::string VideoID;
  std::string VideoTM;
};

struct Post {
  std::string ID;
  std::string HomeID;
  std::string PostAuth;
  std::string Title;
  PostSummary SummaryModel;
  std::int64_t CreatedAt = 0;  // milliseconds since 1970-01-01 UTC

  bool HasImageToDownload() const;
  bool HasVideoToDownload() const;
  // The post's detail page under `serviceBase`, home and post ID each one escaped path segment.
  std::string DetailPage(std::string_view serviceBase) const;
};

struct PostsResponse {
  std::vector<Post> PostList;
  std::string SearchType;
  std::int64_t TotalCount = 0;
  std::int64_t LastDate = 0;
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
