#include "messages/log_text.h"

namespace tovrin::messages {
namespace {

// The escape of the line break that starts `rest`, and its length in bytes; nothing for any
// other text. The UTF-8 forms are matched byte by byte: a lead byte is never a continuation
// byte, so these sequences cannot start inside another character.
std::string_view breakAt(std::string_view rest, std::size_t& length) {
  struct Break {
    std::string_view bytes;
    std::string_view escape;
  };
  static constexpr Break kBreaks[] = {
      {"\r", "\\x0d"},
      {"\n", "\\x0a"},
      {"\v", "\\x0b"},
      {"\f", "\\x0c"},
      {"\xC2\x85", "\\u0085"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
  };
  for (const Break& b : kBreaks) {
    if (rest.starts_with(b.bytes)) {
      length = b.bytes.size();
      return b.escape;
    }
  }
  return {};
}

// The first bytes of every line break above.
constexpr std::string_view kFirstBytes = "\r\n\v\f\xC2\xE2";

}  // namespace

std::string oneLogLine(std::string_view text) {
  const bool ended = text.ends_with('\n');
  if (ended) text.remove_suffix(1);
  std::string shown;
  shown.reserve(text.size() + 1);
  while (!text.empty()) {
    std::size_t length = 0;
    std::string_view escape;
    if (kFirstBytes.find(text.front()) != std::string_view::npos) escape = breakAt(text, length);
    if (escape.empty()) {
      shown += text.front();
      text.remove_prefix(1);
    } else {
      shown += escape;
      text.remove_prefix(length);
    }
  }
  if (ended) shown += '\n';
  return shown;
}

}  // namespace tovrin::messages
