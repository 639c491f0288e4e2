// Cutting a link message: one field for each piece between ":"s, each decoded from its
// escapes, or kept as it stands when one of them is broken; and any text escaped whole comes
// back as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  const auto fields = tovrin::link::cutFields(message);
  std::vector<std::string_view> pieces;
  std::string_view rest = message;
  for (;;) {
    const std::size_t colon = rest.find(':');
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (fields.size() != pieces.size()) __builtin_trap();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool escapes = pieces[i].find('%') != std::string_view::npos;
    if (!escapes && fields[i] != pieces[i]) __builtin_trap();
    if (fields[i].size() > pieces[i].size()) __builtin_trap();
  }

  static const char hex[] = "0123456789ABCDEF";
  std::string escaped = "tovrin:";
  for (unsigned char c : message) {
    escaped += '%';
    escaped += hex[c >> 4];
    escaped += hex[c & 15];
  }
  const auto back = tovrin::link::cutFields(escaped);
  if (back.size() != 2 || back[1] != message) __builtin_trap();
  return 0;
}
