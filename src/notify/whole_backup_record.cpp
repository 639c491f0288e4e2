#include "notify/whole_backup_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace tovrin::notify {
namespace {

// A record longer than this is no record of ours.
constexpr std::size_t kMaxRecordBytes = 64;

Status writeAll(int fd, const std::string& text, const std::string& path) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write " + path, errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string wholeBackupRecordPath(const std::string& homeFolder) {
  return homeFolder + "/.tovrin/last-whole-backup";
}

std::optional<Clock::time_point> readLastWholeBackup(const std::string& homeFolder) {
  const std::string path = wholeBackupRecordPath(homeFolder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[kMaxRecordBytes];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::int64_t millis = 0;
  const char* end = buffer + n;
  const auto [rest, ec] = std::from_chars(buffer, end, millis);
  if (ec != std::errc() || rest == buffer || millis < 0) return std::nullopt;
  if (rest != end && !(*rest == '\n' && rest + 1 == end)) return std::nullopt;
  return Clock::time_point(std::chrono::milliseconds(millis));
}

Status recordWholeBackup(const std::string& homeFolder, Clock::time_point when) {
  const std::string folder = homeFolder + "/.tovrin";
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return systemError("mkdir " + folder, errno);
  }
  const std::string path = wholeBackupRecordPath(homeFolder);
  // One name for each process: two programs recording at once each replace the record whole.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("open " + temporary, errno);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  Status written = writeAll(fd, std::to_string(millis) + "\n", temporary);
  // Synced before the rename, so that a crash leaves the old record or the new one, not an
  // empty file under the record's name.
  if (written && ::fsync(fd) != 0) written = systemError("fsync " + temporary, errno);
  if (::close(fd) != 0 && written) written = systemError("close " + temporary, errno);
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    written = systemError("rename " + temporary, errno);
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace tovrin::notify
