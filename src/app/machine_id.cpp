/*
 * Walks the text line by line to the first one that holds both the key and a quoted value, and
 * returns that value without its quotes.
 */
#include "app/machine_id.h"

namespace tovrin::app {

std::string parseIoregPlatformUUID(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moved on before the checks below, so that a skipped line cannot be read again.
    start = end + 1;
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    auto eq = line.find("\" = \"");
    if (eq == std::string_view::npos) continue;
    // The separator is five characters long, so a line ending in = "AB-1" leaves AB-1" with its
    // closing quote.
    std::string_view value = line.substr(eq + 5);
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && ws(value.back())) value.remove_suffix(1);
    // The quote is last only once trailing blanks are gone; blanks inside it are trimmed next.
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && ws(value.back())) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

}  // namespace tovrin::app
