// The diagnostic line of a post is valid JSON whatever bytes its text fields hold, and reads
// back to the very same text whenever that text is valid UTF-8.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

#include "core/model.h"

namespace {

// An oracle of our own, independent of the writer's.
bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tovrin::Post post;
  post.id = text;
  post.title = text;
  post.summary.videoTM = text;
  std::string line = tovrin::encodePost(post);
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(line, ec);
  if (ec || line.find('\n') != std::string::npos) __builtin_trap();
  if (validUtf8(text) && v.as_object().at("title").as_string() != text) __builtin_trap();
  return 0;
}
