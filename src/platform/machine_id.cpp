/*
 * Converts identifiers to and from text: one function formats 16 bytes as a UUID, the other
 * extracts one from ioreg output.
 */
#include "platform/machine_id.h"

#include <cstdio>

namespace tovrin::platform {

std::string formatUUID(const std::uint8_t (&bytes)[16]) {
  // 36 characters and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string parseIoregPlatformUUID(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    // In `"IOPlatformUUID" = "12AB"` the match begins at the key's closing quote and is five
    // characters long, so eq + 5 is where 12AB starts.
    auto eq = line.find("\" = \"");
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 5);
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && ws(value.back())) value.remove_suffix(1);
    // Trailing blanks, such as a carriage return, must go first, or the closing quote would not be
    // last.
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && ws(value.back())) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

}  // namespace tovrin::platform
