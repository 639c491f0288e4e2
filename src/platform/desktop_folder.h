#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::platform {

// The folder the desktop shows as the user's desktop, for the home directory `home`.
// Linux: XDG_DESKTOP_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (or ~/.config), so that a
// desktop whose user folders are localized ("~/바탕화면") is the one used; `home` + "/Desktop"
// when the file is missing or does not say. macOS: `home` + "/Desktop".
std::string desktopFolder(const std::string& home);

// XDG_DESKTOP_DIR in the text of a user-dirs.dirs file, read as xdg-user-dirs writes it: a
// line `XDG_DESKTOP_DIR="$HOME/path"` or `XDG_DESKTOP_DIR="/absolute/path"`, the last such
// line winning, "#" lines ignored, `\` escaping the next character. Nothing when the file does
// not say, or says something else.
std::optional<std::string> parseDesktopDir(std::string_view userDirs, const std::string& home);

}  // namespace tovrin::platform
