#include "platform/desktop_folder.h"

namespace tovrin::platform {
namespace {

// The value of one `KEY="value"` line for KEY; nothing when the line is another's or malformed.
std::optional<std::string> quotedValue(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      // Only blanks may follow the closing quote.
      for (char c : line.substr(i + 1)) {
        if (c != ' ' && c != '\t' && c != '\r') return std::nullopt;
      }
      return value;
    } else {
      value += line[i];
    }
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::string> parseDesktopDir(std::string_view userDirs, const std::string& home) {
  std::optional<std::string> found;
  while (!userDirs.empty()) {
    const std::size_t end = userDirs.find('\n');
    const std::string_view line = userDirs.substr(0, end);
    userDirs.remove_prefix(end == std::string_view::npos ? userDirs.size() : end + 1);
    if (line.starts_with('#')) continue;
    std::optional<std::string> value = quotedValue(line, "XDG_DESKTOP_DIR");
    if (!value) continue;
    if (*value == "$HOME") {
      found = home;
    } else if (value->starts_with("$HOME/")) {
      found = home + value->substr(5);
    } else if (value->starts_with('/')) {
      found = *value;
    } else {
      found.reset();  // relative or another variable: not a folder anyone can rely on
      continue;
    }
    while (found->size() > 1 && found->ends_with('/')) found->pop_back();
  }
  return found;
}

}  // namespace tovrin::platform
