#include "diag.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include "text.h"

namespace tovrin {
namespace {

std::atomic<void (*)()> failureHandler{nullptr};

// One text at a time on either stream, so that the lines of different threads never mix.
std::mutex writing;

// A pipe that becomes readable, for good, once output is abandoned: it wakes a writer that
// waits for room in a full pipe.
class Abandon {
 public:
  Abandon() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  void raise() {
    if (abandoned_.exchange(true)) return;
    const char byte = 1;
    if (fds_[1] >= 0) (void)!::write(fds_[1], &byte, 1);
  }
  bool raised() const { return abandoned_.load(); }
  int wakeFd() const { return fds_[0]; }

 private:
  std::atomic<bool> abandoned_{false};
  int fds_[2];
};

Abandon& abandon() {
  static Abandon instance;
  return instance;
}

// Whether a write to `fd` may block: anything but a regular file. What a standard stream is does
// not change during a run, so it is looked up once for each: a JSON line per post would
// otherwise cost a system call more.
bool mayBlockOn(int fd) {
  enum : int { unknown, regular, other };
  static std::atomic<int> standard[3] = {unknown, unknown, unknown};
  std::atomic<int>* known = fd >= 0 && fd < 3 ? &standard[fd] : nullptr;
  if (known && *known != unknown) return *known == other;
  struct stat st {};
  const bool mayBlock = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  if (known) *known = mayBlock ? other : regular;
  return mayBlock;
}

// Writes all of `text` unless output is abandoned first. A pipe, FIFO, socket or terminal gets
// it in pieces of PIPE_BUF, each only once poll() says there is room for it: such a write never
// blocks, so a reader that stops reading holds the writer only in poll(), which the abandon pipe
// ends. Once abandoned, what fits at once is still written and the rest dropped.
bool writeAll(int fd, std::string_view text) {
  const bool mayBlock = mayBlockOn(fd);
  while (!text.empty()) {
    if (mayBlock) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {abandon().wakeFd(), POLLIN, 0}};
      const bool abandoned = abandon().raised();
      const int ready = ::poll(fds, abandoned ? 1 : 2, abandoned ? 0 : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return abandoned;  // once abandoned, what cannot go at once is dropped
      if (!abandoned && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
    }
    const std::size_t piece = mayBlock ? std::min<std::size_t>(text.size(), PIPE_BUF) : text.size();
    const ssize_t n = ::write(fd, text.data(), piece);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void appendHex(std::string& out, const char* prefix, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

bool writeOutput(int fd, std::string_view text) {
  std::lock_guard lock(writing);
  return writeAll(fd, text);
}

bool diagWrite(std::string_view text) {
  const bool written = writeOutput(STDOUT_FILENO, text);
  if (!written) {
    if (auto handler = failureHandler.load()) handler();
  }
  return written;
}

bool isNullDevice(int fd) {
  struct stat st {};
  struct stat null {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

void abandonOutput() {
  abandon().raise();
}

void onDiagWriteFailure(void (*handler)()) {
  failureHandler.store(handler);
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = tovrin::text::utf8SequenceLength(text, i); n == 0) {
      if (c <= 0x9F) {
        appendHex(out, "\\x", c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      appendHex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

std::string escapeC1InJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0;;) {
    // In valid UTF-8 the byte 0xC2 only ever leads a character of U+0080 to U+00BF.
    const std::size_t lead = json.find('\xC2', at);
    if (lead == std::string_view::npos || lead + 1 >= json.size()) {
      out.append(json.substr(at));
      return out;
    }
    out.append(json.substr(at, lead - at));
    const auto next = static_cast<unsigned char>(json[lead + 1]);
    if (next <= 0x9F) {
      appendHex(out, "\\u00", next);
    } else {
      out.append(json.substr(lead, 2));
    }
    at = lead + 2;
  }
}

}  // namespace tovrin
