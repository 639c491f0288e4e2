// Any body the service sends either decodes or fails cleanly, and every decoded post writes a
// diagnostic line that parses back as JSON. A post's record, listed alone, reads as the same
// post with the same record.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <string_view>

#include "core/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto page = tovrin::decodePostsResponse(body);
  if (!page) return 0;
  for (const auto& post : page->posts) {
    std::string line = tovrin::encodePost(post);
    boost::json::error_code ec;
    boost::json::parse(line, ec);
    if (ec || line.find('\n') != std::string::npos) __builtin_trap();

    auto alone = tovrin::decodePostsResponse("{\"postList\":[" + post.record + "]}");
    if (!alone || alone->posts.size() != 1 || alone->posts[0].record != post.record ||
        tovrin::encodePost(alone->posts[0]) != line) {
      __builtin_trap();
    }
  }
  return 0;
}
