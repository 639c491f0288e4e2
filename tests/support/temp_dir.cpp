/*
 * Creates and removes the tests' scratch folders, and lets a test look at what a program left
 * there, on disk or as open files without a name.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovrin::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A folder without owner write permission could not be emptied. The error code keeps the
  // destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  // A file that is missing or empty gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

std::size_t unnamedFilesOpen(int pid, const std::filesystem::path& folder) {
  std::error_code ec;
  // The links in /proc hold resolved paths, so `folder` is resolved too. The closing slash keeps
  // "/tmp/a" from matching "/tmp/ab".
  const std::string prefix = std::filesystem::weakly_canonical(folder, ec).string() + "/";
  std::size_t count = 0;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    char target[4096];
    const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
    // A descriptor closed since the listing was read is passed over.
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    // Such a file is shown as "FOLDER/NAME (deleted)", an unnamed one as "FOLDER/#INODE (deleted)".
    count += link.starts_with(prefix) && link.ends_with(" (deleted)") &&
             link.find('/', prefix.size()) == std::string_view::npos;
  }
  return count;
}

}  // namespace tovrin::test
