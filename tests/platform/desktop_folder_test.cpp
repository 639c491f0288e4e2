/*
 * Covers the search for a user's desktop folder in two layers: a pure parser fed with text held in
 * memory, and the lookup that reads a real file below a temporary home. The parser test is
 * compiled on every platform, the lookup test for Linux alone. The lookup test is one sequence:
 * each stage changes the file or the environment that the next call sees, so its steps cannot be
 * reordered.
 */
#include "platform/desktop_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tovrin::platform {
namespace {

TEST(DesktopFolder, ReadsTheUserDirsFileAsTheDesktopWritesIt) {
  const std::string home = "/home/u";
  struct Case {
    const char* name;
    std::string text;
    // No value means that the text names no usable folder, which is the answer for a malformed
    // line as well as for a missing one.
    std::optional<std::string> desktop;
  } cases[] = {
      {"localized, under $HOME", "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n", "/home/u/바탕화면"},
      {"as written, with comments and other folders",
       "# This file is written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "/home/u/Schreibtisch"},
      {"absolute", "XDG_DESKTOP_DIR=\"/data/desk\"\n", "/data/desk"},
      {"the home itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
      {"a trailing slash", "XDG_DESKTOP_DIR=\"$HOME/Desk/\"\n", "/home/u/Desk"},
      {"an escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "/home/u/a\"b"},
      {"blanks around", "  XDG_DESKTOP_DIR = \"$HOME/D\"  \r\n", "/home/u/D"},
      {"the last line wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n",
       "/home/u/B"},
      {"no line for the desktop", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"unquoted", "XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
      {"no closing quote", "XDG_DESKTOP_DIR=\"$HOME/Desktop\n", std::nullopt},
      {"relative", "XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
      {"another variable", "XDG_DESKTOP_DIR=\"$XDG/Desktop\"\n", std::nullopt},
      {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/D\"\n", std::nullopt},
      {"a longer key", "XDG_DESKTOP_DIRS=\"$HOME/D\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDesktopDir(c.text, home), c.desktop) << c.name;
}

#if defined(__linux__)
TEST(DesktopFolder, FallsBackToDesktopWhenTheFileIsMissingOrSaysNothing) {
  test::TempDir home;
  const std::string config = home.path().string() + "/.config";
  // An inherited value would lead the lookup away from the temporary home.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(desktopFolder(home.path().string()), home.path().string() + "/Desktop");

  std::filesystem::create_directories(config);
  // Unquoted, so the parser refuses it and the result equals that of a missing file. The stream is
  // a temporary: it is closed, and the text written out, before the next statement.
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DESKTOP_DIR=Desktop\n";
  EXPECT_EQ(desktopFolder(home.path().string()), home.path().string() + "/Desktop");

  // Opening truncates, so the refused line is gone.
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n";
  EXPECT_EQ(desktopFolder(home.path().string()), home.path().string() + "/바탕화면");

  // $XDG_CONFIG_HOME, when set, is where the file is.
  test::TempDir other;
  // The file under the home still names another folder, so this answer can come only from here.
  std::ofstream(other.path() / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/elsewhere\"\n";
  setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
  EXPECT_EQ(desktopFolder(home.path().string()), "/elsewhere");
  // The environment belongs to the process: left set, it would name a deleted folder to later
  // tests.
  unsetenv("XDG_CONFIG_HOME");
}
#endif

}  // namespace
}  // namespace tovrin::platform
