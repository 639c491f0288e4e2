#include "support/failing_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/process.h"

namespace tovrin::test {
namespace {

// Far larger than what fits on the backing tmpfs, so that ext4 sees free space everywhere.
constexpr auto kDiskBytes = std::uintmax_t{256} << 20;

std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

FailingDisk::FailingDisk(const std::filesystem::path& folder, int backingMiB)
    : folder_(folder.string()) {
  const std::string size = "size=" + std::to_string(backingMiB) + "m";
  const std::string place = backing_.path().string();
  if (::mount("tovrin-test", place.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  backingMounted_ = true;
  const std::string image = place + "/disk.img";
  std::error_code ec;
  std::ofstream(image).close();
  std::filesystem::resize_file(image, kDiskBytes, ec);
  if (ec) {
    error_ = "sparse image: " + ec.message();
    return;
  }
  auto loop = runProcess({"losetup", "--find", "--show", image});
  if (loop.status != 0) {
    error_ = "losetup: " + lastLine(loop.err);
    return;
  }
  device_ = lastLine(loop.out);
  // Lazy initialisation and no discard: making the file system writes only its metadata. No
  // journal, so that a failed write-back leaves the file system writable, as a disk that lost
  // some writes and took the next ones would be.
  auto made =
      runProcess({"mkfs.ext4", "-q", "-F", "-O", "^has_journal", "-E", "nodiscard", device_});
  if (made.status != 0) {
    error_ = "mkfs.ext4: " + lastLine(made.err);
    return;
  }
  mounted_ = ::mount(device_.c_str(), folder_.c_str(), "ext4", 0, "errors=continue") == 0;
  if (!mounted_) error_ = std::string("mount ext4: ") + std::strerror(errno);
}

FailingDisk::~FailingDisk() {
  // Detached, so that a file a failed test left open cannot keep it mounted.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  if (!device_.empty()) (void)runProcess({"losetup", "--detach", device_});
  if (backingMounted_) ::umount2(backing_.path().c_str(), MNT_DETACH);
}

}  // namespace tovrin::test
