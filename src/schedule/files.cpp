/*
 * Replaces, reads and removes text files and finds the user's home folder, with no state shared
 * between the calls. File failures come back as errno values wrapped by systemError with the path
 * the caller gave. A missing file is an ordinary answer when reading or removing, not an error.
 */
#include "schedule/files.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tovrin::schedule {

Status writeReplacing(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return systemError("make the folder of " + path, ec.value());
  // In the same folder as the target, since rename() cannot cross file systems.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the check, so that a write failing late, as on a full disk, still shows in
    // the stream's state.
    out.flush();
    if (!out) {
      const int err = errno;
      std::remove(temporary.c_str());
      return systemError("write " + path, err);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved before remove(), which may overwrite errno.
    const int err = errno;
    std::remove(temporary.c_str());
    return systemError("write " + path, err);
  }
  return {};
}

Result<std::optional<std::string>> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<std::string>();
    return systemError("read " + path, errno);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return systemError("read " + path, errno);
  return std::optional<std::string>(text.str());
}

Result<bool> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return systemError("remove " + path, errno);
}

std::optional<std::string> userHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  // -1 when the system sets no limit; the buffer then gets 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked; pw_dir points into
  // buf, hence the copy.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace tovrin::schedule
