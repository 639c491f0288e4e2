// Whatever a home ID or post ID holds, the address either fails cleanly or comes out as one
// that curl's own parser accepts, holding no control character, space or fragment, and with
// the same scheme and host as the service base. And an address the shortcut takes as already
// normal is one curl's parser gives back unchanged.
#include <cstdint>
#include <string>

#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string id(reinterpret_cast<const char*>(data), size);
  if (tovrin::isPlainNormalUrl(id)) {
    auto parsed = tovrin::normalizeUrlThroughParser(id);
    if (!parsed || parsed.value() != id) __builtin_trap();
  }
  auto normal =
      tovrin::normalizeUrl("https://svc.example/home/" + id + "/posts?listsize=30&homeId=" + id);
  if (!normal) return 0;
  const std::string& url = normal.value();
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '#') __builtin_trap();
  }
  auto parts = tovrin::urlParts(url);
  if (!parts || parts->scheme != "https" || parts->host != "svc.example") __builtin_trap();
  return 0;
}
