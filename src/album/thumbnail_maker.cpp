#include "album/thumbnail_maker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/errno_text.h"
#include "platform/executable_path.h"

extern char** environ;

namespace tovrin::album {
namespace {

using Clock = std::chrono::steady_clock;
using State = catalog::ThumbnailState;

// A photo of the service's takes a decoder well under a second; one that takes this long is
// stuck on a hostile file.
constexpr auto kLongestThumbnail = std::chrono::seconds(30);
// How often a wait for a decoder looks at the stop request.
constexpr int kPollMillis = 100;

// Turns a waitpid status into words: a decoder killed with SIGKILL gives "ended by signal 9", one
// that returned 1 from main gives "exited with status 1".
std::string describeEnd(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

// One decoder process, started when first needed and again after it has died.
class Decoder {
 public:
  explicit Decoder(const std::string& path) : path_(path) {}
  ~Decoder() { end(); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  ThumbnailResult make(const ThumbnailTask& task, const StopToken& stop) {
    const std::string part = task.target + ".part";
    // The decoder makes the part anew and follows no link: what a killed decoder left under
    // the name, or what was planted there, goes first (unlink takes a link, not what it points
    // at).
    ::unlink(part.c_str());
    ThumbnailResult result = ask(task.source, part, stop);
    if (result.result == State::made && ::rename(part.c_str(), task.target.c_str()) != 0) {
      result = {State::cannotWrite, 0, 0, task.target + ": " + errnoText(errno)};
    }
    if (result.result != State::made) ::unlink(part.c_str());
    return result;
  }

 private:
  ThumbnailResult ask(const std::string& source, const std::string& target,
                      const StopToken& stop) {
    std::string request = source;
    request += '\0';
    request += target;
    request += '\0';
    // A decoder that died between two requests is started again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (pid_ < 0) {
        if (std::string why = start(); !why.empty()) return {State::noDecoder, 0, 0, why};
      }
      if (sendAll(request)) break;
      end();
      if (attempt == 1) return {State::noDecoder, 0, 0, path_ + ": takes no request"};
    }
    std::string line;
    const ReadEnd how = readLine(line, stop);
    if (how == ReadEnd::line) return parse(line);
    if (how == ReadEnd::stopped) {
      kill();
      return {};
    }
    if (how == ReadEnd::timedOut) {
      kill();
      return {State::decoderFailed, 0, 0, "took longer than 30 s"};
    }
    return {State::decoderFailed, 0, 0, reap()};
  }

  // The decoder answers in the words the catalogue keeps. One it cannot have meant (made, or
  // nothing, without a size; a word of no state) is a decoder that failed.
  static ThumbnailResult parse(const std::string& line) {
    if (line.starts_with("made ")) {
      ThumbnailResult made{State::made};
      if (std::sscanf(line.c_str() + 5, "%d %d", &made.width, &made.height) == 2) return made;
      return {State::decoderFailed, 0, 0, "answered: " + line};
    }
    const auto tab = line.find('\t');
    const State state = catalog::thumbnailStateOf(std::string_view(line).substr(0, tab));
    if (state == State::made || state == State::none || state == State::other) {
      return {State::decoderFailed, 0, 0, "answered: " + line};
    }
    return {state, 0, 0, tab == std::string::npos ? "" : line.substr(tab + 1)};
  }

  // An empty text, or why the decoder could not be started.
  std::string start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return "socketpair: " + errnoText(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The decoder hears no signal meant for the run (its own process group: not Ctrl-C at a
    // terminal), takes them as a fresh program would, and dies of a closed socket.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(path_.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path_.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pair[1]);
    if (rc != 0) {
      ::close(pair[0]);
      return path_ + ": " + errnoText(rc);
    }
    pid_ = pid;
    fd_ = pair[0];
    buffered_.clear();
    return {};
  }

  bool sendAll(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL makes a send to a dead decoder fail with EPIPE; otherwise SIGPIPE could end
      // the whole run. A short send continues from where it stopped.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  enum class ReadEnd { line, closed, timedOut, stopped };

  // The buffer is searched first in each round, so an answer that has already arrived wins over a
  // stop or the deadline. The deadline covers the whole wait, not each read, so a decoder that
  // trickles bytes gains no time. Bytes after the newline stay in the buffer.
  ReadEnd readLine(std::string& line, const StopToken& stop) {
    const auto deadline = Clock::now() + kLongestThumbnail;
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return ReadEnd::line;
      }
      if (stop.stop_requested()) return ReadEnd::stopped;
      if (Clock::now() >= deadline) return ReadEnd::timedOut;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollMillis);
      if (ready < 0 && errno != EINTR) return ReadEnd::closed;
      if (ready <= 0) continue;
      char chunk[512];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ReadEnd::closed;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for the decoder, which has closed its end, and says how it ended.
  std::string reap() {
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    pid_ = -1;
    return rc < 0 ? "lost" : describeEnd(status);
  }

  void kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    (void)reap();
  }

  // Closes the request socket: a decoder waiting for a request ends on it. One that does not
  // within a second is ended.
  void end() {
    if (pid_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    // Zero means the decoder is still running. Its process id, or an error, ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

  const std::string path_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace

bool ThumbnailResult::lasting() const {
  return result == State::made || result == State::notAnImage || result == State::tooLarge ||
         result == State::damaged;
}

// For a program at "/usr/bin/tovrin" this gives "/usr/bin/../libexec/tovrin/tovrin-thumbnailer".
std::string installedDecoder() {
  std::string self = platform::executablePath();
  const auto slash = self.rfind('/');
  if (slash == std::string::npos) return "tovrin-thumbnailer";
  return self.substr(0, slash) + "/../libexec/tovrin/tovrin-thumbnailer";
}

unsigned defaultDecoders() {
  // hardware_concurrency may return 0 when the number is unknown, which becomes 1; 16 becomes 4.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::vector<ThumbnailResult> makeThumbnails(const std::string& decoderPath,
                                            const std::vector<ThumbnailTask>& tasks,
                                            unsigned decoders, const StopToken& stop,
                                            const std::function<void(std::size_t)>& onDone) {
  std::vector<ThumbnailResult> results(tasks.size());
  std::atomic<std::size_t> next{0};
  std::mutex doneMutex;
  std::size_t done = 0;
  auto drive = [&] {
    Decoder decoder(decoderPath);
    for (std::size_t i = next++; i < tasks.size() && !stop.stop_requested(); i = next++) {
      results[i] = decoder.make(tasks[i], stop);
      std::lock_guard lock(doneMutex);
      ++done;
      if (onDone) onDone(done);
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::max(decoders, 1u), tasks.size());
  std::vector<std::thread> drivers;
  // A thread that cannot be started (the process or the user at their limit) leaves fewer
  // decoders: this thread drives one whatever happens, and the work is shared among those
  // that started.
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      drivers.emplace_back(drive);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads > 0) drive();
  for (std::thread& t : drivers) t.join();
  return results;
}

}  // namespace tovrin::album
