#include "media_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <utility>

#include "partial_transfer.h"
#include "platform/rename_exclusive.h"
#include "platform/write_back.h"
#include "platform/write_confirmation.h"
#include "text.h"

namespace tovrin {
namespace {

// Large enough that a photo is one write and a video one write per 256 KiB (16 write calls
// fewer per 256 KiB than the pieces curl hands over, about a fifth less CPU time in the write
// path on loopback); small enough to stay in the cache between the copy and the write.
constexpr std::size_t kBatchBytes = 256u << 10;

// A piece of at least this size is written straight from the caller's buffer, after what was
// gathered before it, in one call: the copy would cost more than the call it saves. Over plain
// HTTP on loopback, curl hands over a photo of 100 KiB whole in nearly every case (974 of 1,000
// measured; the rest in two pieces of 64 and 36 KiB); TLS hands over its records of 16 KiB at
// most, which are gathered.
constexpr std::size_t kDirectBytes = 32u << 10;

// A large body goes out to the disk as it arrives, in pieces of this size, and every body once
// it is whole: the sync that confirms the run's files at its end then waits only for the last
// of them. Waiting for all at the end made a run of 200 files of 2 MiB 2.7 times as long.
constexpr std::uint64_t kWriteBackBytes = 8u << 20;

// ".tovrin-PID-SALT-N.part", with SALT eight hexadecimal digits. A saved name
// "HOME-YYYYMMDD-HHMMSS-ID.EXT" can never take this form, whatever HOME, ID and EXT hold: it
// has at least three "-" besides those in HOME and ID, so for the form's exactly three the HOME
// would be ".tovrin" and the ID hold none, and then the eight digits stand where the form wants
// the six of HHMMSS.
std::string tempName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  static const int pid = static_cast<int>(getpid());
  char buf[64];
  std::snprintf(buf, sizeof buf, ".tovrin-%d-%08x-%u.part", pid, salt, counter.fetch_add(1));
  return buf;
}

// Sets a file's modification time to `millis` since 1970, leaving its access time.
void setModified(int fd, std::int64_t millis) {
  // Whole seconds rounded down, so that times before 1970 keep a non-negative fraction.
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  const timespec times[2] = {{0, UTIME_NOW},
                             {static_cast<time_t>(seconds), static_cast<long>(rest * 1000000)}};
  // A file system that cannot hold the time (out of its range) keeps the file all the same: the
  // body is whole, only its date is off.
  (void)::futimens(fd, times);
}

// A run of at least one character of `allowed` at the start of `text`, taken off it; false
// when there is none.
bool takeRun(std::string_view& text, std::string_view allowed, std::size_t exactLength = 0) {
  const std::size_t n = std::min(text.find_first_not_of(allowed), text.size());
  if (n == 0 || (exactLength != 0 && n != exactLength)) return false;
  text.remove_prefix(n);
  return true;
}

bool takeText(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

std::atomic<TempFileLock> lockFunction{&::flock};
std::atomic<bool> unnamedFilesAllowed{true};

// A body that has no name until it is whole, where the file system can hold one (O_TMPFILE):
// no temporary name to pick, lock and check for a clean-up that came first, nothing for a killed
// run to leave behind, and its naming is a link that fails on a name taken. Two system calls for
// a photo where the temporary name takes five (open, lock, two stats, rename). -1 where the file
// system refuses it, or the system has none.
int openUnnamed(const SaveFolder& folder) {
#ifdef O_TMPFILE
  // Without /proc the file could be named only with a privilege: it would never be saved.
  static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
  if (!canName || !unnamedFilesAllowed.load()) return -1;
  int fd;
  do {
    fd = ::openat(folder.fd, folder.at(".").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)folder;
  return -1;
#endif
}

// A link by the descriptor alone needs a privilege most users lack; once refused, the link goes
// by the descriptor's path in /proc, which needs none.
std::atomic<bool> emptyPathRefused{false};

// Gives the unnamed file open as `fd` the folder's name `at`: 0, or the errno of the failure
// (EEXIST when the name is taken, as a link never replaces what it finds).
int linkUnnamed(int fd, const SaveFolder& folder, const std::string& at) {
#ifdef AT_EMPTY_PATH
  if (!emptyPathRefused.load()) {
    if (::linkat(fd, "", folder.fd, at.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return errno;
    emptyPathRefused.store(true);
  }
#endif
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path, folder.fd, at.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

enum class Locked {
  yes,
  held,         // by another open file: its writer is still at work
  unsupported,  // the file system keeps no locks (NFS without its lock manager, some SMB shares)
  failed,       // errno says why
};

Locked lockExclusive(int fd, bool wait) {
  const TempFileLock lock = lockFunction.load();
  int rc;
  do {
    rc = lock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Locked::yes;
  if (errno == EWOULDBLOCK) return Locked::held;
  if (errno == ENOLCK || errno == ENOTSUP || errno == EOPNOTSUPP) return Locked::unsupported;
  return Locked::failed;
}

// Without a lock to ask, how long a temporary file must have gone unchanged before the clean-up
// takes it for abandoned: its writer is gone, or the process its name names runs no more. A
// writer appends for as long as bytes arrive, and a transfer that stalls is given up within a
// minute; the day covers a name whose process ID another process has taken since.
constexpr std::time_t kQuietWithWriterGone = 10 * 60;
constexpr std::time_t kQuietWhateverTheName = 24 * 60 * 60;

// Whether the process named in a temporary file's name (".tovrin-PID-...") is surely not
// running on this machine. A share may have writers on other machines too, and their process
// IDs mean nothing here: hence the quiet time as well.
bool writerGone(std::string_view name) {
  name.remove_prefix(std::string_view(".tovrin-").size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// For a file system without locks: whether a temporary file is surely no longer written.
bool surelyAbandoned(std::string_view name, const struct stat& st) {
  const std::time_t quiet = std::time(nullptr) - st.st_mtime;
  if (isPartFileName(name)) return quiet >= kPartKeptForSeconds;
  return quiet >= kQuietWhateverTheName || (quiet >= kQuietWithWriterGone && writerGone(name));
}

enum class Standing { nothing, empty, same, other };

// What stands under the folder's `name`, against a body of `bytes` whose hash is `digest`: the
// size and hash of a file there that holds other bytes.
struct Found {
  Standing standing = Standing::nothing;
  std::uint64_t bytes = 0;
  ContentDigest digest{};
};

Result<Found> standingAt(const SaveFolder& folder, const std::string& name, std::uint64_t bytes,
                         const ContentDigest& digest) {
  const std::string at = folder.at(name);
  const std::string path = folder.shown(name);
  struct stat st {};
  if (::fstatat(folder.fd, at.c_str(), &st, 0) != 0) {
    if (errno != ENOENT) return systemError("stat " + path, errno);
    // A link that leads nowhere holds nothing either.
    return ::fstatat(folder.fd, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
               ? Found{Standing::empty, 0, {}}
               : Found{};
  }
  // A folder or another stranger under the name is not the medium's to move.
  if (!S_ISREG(st.st_mode)) return systemError("open " + path, EEXIST);
  if (st.st_size == 0) return Found{Standing::empty, 0, {}};
  auto found = hashFileAt(folder.fd, at, path, digest.algorithm);
  if (!found) return found.error();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return Found{size == bytes && found.value() == digest ? Standing::same : Standing::other, size,
               std::move(found).value()};
}

}  // namespace

void setTempFileLockForTesting(TempFileLock lock) {
  lockFunction.store(lock ? lock : &::flock);
}

void setUnnamedFilesForTesting(bool allowed) {
  unnamedFilesAllowed.store(allowed);
}

bool isTemporaryName(std::string_view name) {
  constexpr std::string_view kDigits = "0123456789";
  constexpr std::string_view kHex = "0123456789abcdef";
  if (isPartFileName(name)) return true;
  return takeText(name, ".tovrin-") && takeRun(name, kDigits) && takeText(name, "-") &&
         takeRun(name, kHex, 8) && takeText(name, "-") && takeRun(name, kDigits) && name == ".part";
}

MediaFile::~MediaFile() {
  discard();
}

void MediaFile::discard() {
  // The bytes still gathered belong to a part too: the next transfer goes on after them.
  if (fd_ >= 0 && keepsPart_) {
    std::string_view pending(batch_.get(), batched_);
    while (!pending.empty()) {
      const ssize_t n = ::write(fd_, pending.data(), pending.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the part ends where the disk took no more, which is all it claims
      pending.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  batched_ = 0;
  hasher_.reset();
  if (fd_ >= 0) {
    // What a part holds has reached the disk's cache: a later transfer goes on from there. An
    // unnamed file goes with its descriptor.
    if (!keepsPart_ && !unnamed_) ::unlinkat(folder_.fd, folder_.at(tempName_).c_str(), 0);
    ::close(fd_);
    fd_ = -1;
  }
}

void MediaFile::dropPart() {
  if (fd_ >= 0) keepsPart_ = false;
  discard();
  if (!partName_.empty()) ::unlinkat(folder_.fd, folder_.at(partName_).c_str(), 0);
  partName_.clear();
}

// Locked as a temporary file is (see begin()). The clean-up leaves a part alone whatever its
// lock for a week, so none can take it between the open and the lock.
Status MediaFile::openPart(const std::string& name, std::uint64_t kept) {
  discard();
  partName_ = name;
  tempName_ = name;
  unnamed_ = false;
  const std::string path = folder_.shown(name);
  fd_ = ::openat(folder_.fd, folder_.at(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return systemError("open " + path, errno);
  keepsPart_ = true;
  auto fail = [this](std::string what) -> Status {
    const int err = errno;
    discard();
    return systemError(what, err);
  };
  const Locked locked = lockExclusive(fd_, true);
  if (locked != Locked::yes && locked != Locked::unsupported) return fail("lock " + path);
  if (::ftruncate(fd_, static_cast<off_t>(kept)) != 0) return fail("truncate " + path);
  hasher_ = ContentHasher::of(kSavedFileHash);
  auto buffer = std::make_unique_for_overwrite<char[]>(kBatchBytes);
  for (std::uint64_t at = 0; at < kept;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBatchBytes, kept - at));
    const ssize_t n = ::pread(fd_, buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than its size said: another hand cut it
      return fail("read " + path);
    }
    hasher_->update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  if (::lseek(fd_, static_cast<off_t>(kept), SEEK_SET) < 0) return fail("seek " + path);
  written_ = kept;
  writtenBack_ = kept;
  return {};
}

Status MediaFile::resumePart(const std::string& name, std::uint64_t kept) {
  return openPart(name, kept);
}

// The temporary file is locked for as long as it is written: a file whose lock can be taken
// has no writer left, and a later run may remove it (removeAbandonedTempFiles). On a file
// system that keeps no locks it is written all the same, unlocked: the clean-up then goes by
// the file's age and its writer's process instead.
Status MediaFile::begin(const http::ResponseHead& head) {
  if (head.status != 200) return {};
  if (!partName_.empty()) return openPart(partName_, 0);
  // Refused for whatever reason, the temporary name is tried: it fails, if it does, with the
  // error the user knows.
  if (fd_ = openUnnamed(folder_); fd_ >= 0) {
    unnamed_ = true;
    tempName_.clear();
    hasher_ = ContentHasher::of(kSavedFileHash);
    return {};
  }
  unnamed_ = false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempName_ = tempName();
    fd_ = ::openat(folder_.fd, folder_.at(tempName_).c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      if (errno != EEXIST) return systemError("open " + folder_.shown(tempName_), errno);
      continue;
    }
    const Locked locked = lockExclusive(fd_, true);
    struct stat st {};
    const bool usable = locked == Locked::yes || locked == Locked::unsupported;
    if (!usable || ::fstat(fd_, &st) != 0) {
      // The name is this process's own: no other writer can have taken it.
      const int err = errno;
      ::unlinkat(folder_.fd, folder_.at(tempName_).c_str(), 0);
      ::close(std::exchange(fd_, -1));
      return systemError((usable ? "stat " : "lock ") + folder_.shown(tempName_), err);
    }
    // Between the open and the lock, another run's clean-up may have found the file unlocked
    // and removed it: then it has no name any more, and another one is taken.
    if (st.st_nlink > 0) {
      hasher_ = ContentHasher::of(kSavedFileHash);
      return {};
    }
    ::close(fd_);
    fd_ = -1;
  }
  return Error{ErrorKind::disk, "open " + folder_.shown(tempName_) + ": no free temporary name"};
}

Status MediaFile::write(std::string_view bytes) {
  if (fd_ < 0) return {};  // the body of an answer that is not saved
  if (bytes.size() < kDirectBytes && batched_ + bytes.size() <= kBatchBytes) {
    if (!batch_) batch_ = std::make_unique_for_overwrite<char[]>(kBatchBytes);
    std::memcpy(batch_.get() + batched_, bytes.data(), bytes.size());
    batched_ += bytes.size();
    return {};
  }
  // What was gathered goes first, in the same call.
  const std::string_view gathered(batch_.get(), batched_);
  batched_ = 0;
  return writeOut(gathered, bytes);
}

Status MediaFile::finish() {
  if (fd_ < 0) return {};
  return flush();
}

Status MediaFile::flush() {
  std::string_view pending(batch_.get(), batched_);
  batched_ = 0;
  return writeOut(pending, {});
}

Status MediaFile::writeOut(std::string_view first, std::string_view second) {
  // Hashed while the bytes are still in the cache, so that the file is never read back.
  hasher_->update(first);
  hasher_->update(second);
  iovec pieces[2];
  int count = 0;
  for (const std::string_view piece : {first, second}) {
    if (!piece.empty()) pieces[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  for (iovec* next = pieces; count > 0;) {
    const ssize_t n = ::writev(fd_, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      discard();
      return systemError("write " + folder_.path, err);
    }
    written_ += static_cast<std::uint64_t>(n);
    // A short write leaves the rest of a piece, and the pieces after it.
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  if (written_ - writtenBack_ >= kWriteBackBytes) startWriteBack();
  return {};
}

// A temporary name for the unnamed file, for a step that only a rename can take. The file stays
// open, but unlocked: a clean-up may take it for abandoned in the moment before the rename, and
// the rename then fails like any other.
Status MediaFile::nameUnnamed() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = tempName();
    const int err = linkUnnamed(fd_, folder_, folder_.at(name));
    if (err == EEXIST) continue;
    if (err != 0) return systemError("open " + folder_.shown(name), err);
    tempName_ = std::move(name);
    unnamed_ = false;
    return {};
  }
  return Error{ErrorKind::disk, "open " + folder_.shown(tempName_) + ": no free temporary name"};
}

void MediaFile::startWriteBack() {
  if (platform::writesConfirmed())
    platform::startWriteBack(fd_, writtenBack_, written_ - writtenBack_);
  writtenBack_ = written_;
}

Status MediaFile::keepAside(const std::string& name, KeptVersion& kept) {
  // The versions' folder and the hidden one above it, made when first needed.
  const std::string_view versions = kVersionsFolder;
  for (std::size_t at = versions.find('/'); at != std::string::npos;
       at = versions.find('/', at + 1)) {
    const std::string part(versions.substr(0, at));
    if (::mkdirat(folder_.fd, folder_.at(part).c_str(), 0777) != 0 && errno != EEXIST) {
      return systemError("mkdir " + folder_.shown(part), errno);
    }
  }
  const std::string stamp = text::localStampNow();
  kept.name = name;
  for (int n = 1; n < 1000; ++n) {
    kept.version = std::string(versions) + name + "." + stamp;
    // Appended, not concatenated: g++ 12 at -O3 takes "-" + to_string(n) for an overlapping copy.
    if (n > 1) kept.version.append("-").append(std::to_string(n));
    const int err = platform::renameExclusive(folder_.fd, folder_.at(name).c_str(), folder_.fd,
                                              folder_.at(kept.version).c_str());
    if (err == 0) return {};
    if (err != EEXIST) return systemError("rename " + folder_.shown(name), err);
  }
  return Error{ErrorKind::disk,
               "rename " + folder_.shown(name) + ": no free name among the versions"};
}

// A file kept aside for a body that is not saved goes back where it was, as far as it can: the
// folder stays as the failed commit found it.
void MediaFile::putBack(const Placed& placed) {
  for (auto kept = placed.kept.rbegin(); kept != placed.kept.rend(); ++kept) {
    (void)platform::renameExclusive(folder_.fd, folder_.at(kept->version).c_str(), folder_.fd,
                                    folder_.at(kept->name).c_str());
  }
}

Error MediaFile::failCommit(Error error, const Placed& placed) {
  discard();
  putBack(placed);
  return error;
}

// The same bytes stand at `at` already: they take the place of those that stand, rather than
// being dropped. What stands may be a write the disk lost, still read back from the cache; these
// are new, and the run's sync of the disk confirms them.
Result<Placed> MediaFile::replaceSame(const std::string& at, Placed placed) {
  const std::string path = folder_.shown(at);
  // An unnamed file takes a temporary name first: only a rename replaces a file in one step.
  if (unnamed_) {
    if (Status s = nameUnnamed(); !s) return failCommit(s.error(), placed);
  }
  if (::renameat(folder_.fd, folder_.at(tempName_).c_str(), folder_.fd, folder_.at(at).c_str()) !=
      0) {
    return failCommit(systemError("rename " + path, errno), placed);
  }
  if (::close(std::exchange(fd_, -1)) != 0) return systemError("close " + path, errno);
  return placed;
}

// Whatever stands at `name` with other bytes than `bytes` and the digest is kept aside as a
// version, into `placed`; an empty file there is removed when the body is to take its place
// (`taking`). Same bytes: `same` is set.
Status MediaFile::clearPlace(const std::string& name, std::uint64_t bytes, bool taking,
                             Placed& placed, bool& same) {
  auto found = standingAt(folder_, name, bytes, digest_);
  if (!found) return found.error();
  same = found->standing == Standing::same;
  if (found->standing == Standing::other) {
    KeptVersion kept{{}, {}, found->bytes, found->digest};
    if (Status s = keepAside(name, kept); !s) return s;
    placed.kept.push_back(std::move(kept));
  } else if (taking && found->standing == Standing::empty &&
             ::unlinkat(folder_.fd, folder_.at(name).c_str(), 0) != 0 && errno != ENOENT) {
    return systemError("unlink " + folder_.shown(name), errno);
  }
  return {};
}

Result<Placed> MediaFile::commit(const std::string& name,
                                 std::optional<std::int64_t> modifiedAtMillis,
                                 const std::string& earlier) {
  if (fd_ < 0) return Error{ErrorKind::input, "no body to save"};
  // Nothing left to write when the HTTP layer has finished the body.
  if (Status s = finish(); !s) return s.error();
  startWriteBack();
  if (modifiedAtMillis) setModified(fd_, *modifiedAtMillis);
  Placed placed{name, false, {}};
  // An unnamed file is this one's alone: nothing else can have changed its length.
  std::uint64_t bytes = written_;
  if (!unnamed_) {
    struct stat own {};
    if (::fstat(fd_, &own) != 0) {
      return failCommit(systemError("stat " + folder_.shown(tempName_), errno), placed);
    }
    bytes = static_cast<std::uint64_t>(own.st_size);
  }
  if (expected_ && bytes != *expected_) {
    const std::string why = folder_.shown(name) + ": " + std::to_string(bytes) +
                            " bytes arrived where " + std::to_string(*expected_) +
                            " were announced";
    dropPart();
    return failCommit(Error{ErrorKind::badAnswer, why}, placed);
  }
  digest_ = hasher_->finish();
  hasher_.reset();

  bool same = false;
  // The earlier name first: when it holds these bytes, the medium stays where it was.
  if (!earlier.empty() && earlier != name) {
    if (Status s = clearPlace(earlier, bytes, false, placed, same); !s)
      return failCommit(s.error(), placed);
    if (same) return replaceSame(earlier, Placed{earlier, true, {}});
  }
  const std::string finalAt = folder_.at(name);
  const std::string finalPath = folder_.shown(name);
  // Renamed while still open, and so still locked: once closed, another run's clean-up could
  // take the temporary file for an abandoned one. A file that comes under the name between the
  // look and the rename is looked at in turn.
  for (int attempt = 0;; ++attempt) {
    if (Status s = clearPlace(name, bytes, true, placed, same); !s)
      return failCommit(s.error(), placed);
    if (same) {
      placed.unchanged = true;
      return replaceSame(name, std::move(placed));
    }
    const int err = unnamed_ ? linkUnnamed(fd_, folder_, finalAt)
                             : platform::renameExclusive(folder_.fd, folder_.at(tempName_).c_str(),
                                                         folder_.fd, finalAt.c_str());
    if (err == 0) break;
    if (err != EEXIST || attempt == 3) {
      return failCommit(systemError("open " + finalPath, err), placed);
    }
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    // The last of the body may not have reached the disk: no damaged file under the final name.
    const int err = errno;
    ::unlinkat(folder_.fd, finalAt.c_str(), 0);
    putBack(placed);
    return systemError("close " + finalPath, err);
  }
  return placed;
}

Status writeWholeFile(const std::string& folderPath, const std::string& name,
                      std::string_view bytes, std::optional<std::int64_t> modifiedAtMillis) {
  return writeWholeFile(SaveFolder{AT_FDCWD, folderPath}, name, bytes, modifiedAtMillis);
}

Status writeWholeFile(const SaveFolder& folder, const std::string& name, std::string_view bytes,
                      std::optional<std::int64_t> modifiedAtMillis) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = tempName();
    fd =
        ::openat(folder.fd, folder.at(temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return systemError("open " + folder.shown(temp), errno);
  }
  const std::string tempPath = folder.shown(temp);
  if (fd < 0) return Error{ErrorKind::disk, "open " + tempPath + ": no free temporary name"};
  auto fail = [&](std::string what) -> Status {
    const int err = errno;
    ::close(fd);
    ::unlinkat(folder.fd, folder.at(temp).c_str(), 0);
    return systemError(what, err);
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write " + tempPath);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (modifiedAtMillis) setModified(fd, *modifiedAtMillis);
  const std::string finalPath = folder.shown(name);
  if (::renameat(folder.fd, folder.at(temp).c_str(), folder.fd, folder.at(name).c_str()) != 0) {
    return fail("rename " + finalPath);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(folder.fd, folder.at(name).c_str(), 0);
    return systemError("close " + finalPath, err);
  }
  return {};
}

void removeAbandonedTempFiles(const std::string& folderPath) {
  removeAbandonedTempFiles(SaveFolder{AT_FDCWD, folderPath});
}

void removeAbandonedTempFiles(const SaveFolder& folder) {
  // A listing of its own: the folder's descriptor keeps the place its reading has come to.
  const int listed =
      ::openat(folder.fd, folder.at(".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return;
  }
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!isTemporaryName(name)) continue;
    // O_NONBLOCK: something else under such a name (a FIFO, say) must not hold the run up.
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // Removed only when it is still the file that was locked: a writer may have renamed it into
    // place, and a new one may have taken the name, in the meantime.
    auto abandoned = [&] {
      switch (lockExclusive(fd, false)) {
        case Locked::yes:
          return !isPartFileName(name) || surelyAbandoned(name, opened);
        case Locked::unsupported:
          return surelyAbandoned(name, opened);
        case Locked::held:
        case Locked::failed:
          return false;
      }
      return false;
    };
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && abandoned() &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

Result<std::string> mediaFileName(const std::string& homeID, std::int64_t createdAt,
                                  const std::string& id, const std::string& extension) {
  auto time = text::localTimeOf(createdAt);
  if (!time) return time.error();
  const std::tm& local = time.value();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04lld%02d%02d-%02d%02d%02d",
                static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);

  std::string name;
  for (const std::string* part : {&homeID, &id, &extension}) {
    if (part->find('\0') != std::string::npos) {
      return Error{ErrorKind::badAnswer, "invalid file name: it holds a NUL character"};
    }
  }
  return text::oneFileName(homeID) + "-" + stamp + "-" + text::oneFileName(id) + "." +
         text::oneFileName(extension);
}

std::string distinctName(std::string_view plain, std::string_view postID, unsigned round) {
  // FNV-1a: a few lines that give the same digits everywhere, and no secret to keep.
  std::uint32_t hash = 2166136261u;
  auto add = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
  };
  add(postID);
  if (round != 0) {
    add(std::string_view("\0", 1));
    add(std::to_string(round));
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(hash));
  // Every name of mediaFileName has a "." before its extension, which holds none.
  const std::size_t dot = std::min(plain.rfind('.'), plain.size());
  return std::string(plain.substr(0, dot)) + suffix + std::string(plain.substr(dot));
}

std::string_view afterLastDot(std::string_view text) {
  auto dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

std::string findVideoAddress(std::string_view page) {
  static constexpr std::string_view kPrefix = "var playData_HURL";
  auto isSpace = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
  };
  for (std::size_t at = page.find(kPrefix); at != std::string_view::npos;
       at = page.find(kPrefix, at + 1)) {
    std::size_t p = at + kPrefix.size();
    if (p + 4 > page.size() || !isSpace(page[p]) || page[p + 1] != '=' || !isSpace(page[p + 2]) ||
        page[p + 3] != '"') {
      continue;
    }
    std::size_t groupStart = p + 4;
    std::size_t lineEnd = page.find('\n', groupStart);
    if (lineEnd == std::string_view::npos) lineEnd = page.size();
    std::string_view line = page.substr(groupStart, lineEnd - groupStart);
    // Greedy: the last `";` of the line that leaves at least one character in the group.
    std::size_t close = line.rfind("\";");
    if (close != std::string_view::npos && close >= 1) return std::string(line.substr(0, close));
  }
  return {};
}

}  // namespace tovrin
