#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/stop_token.h"
#include "core/text.h"
#include "link/instance.h"

namespace tovrin::link {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketName = "tovrin.sock";
constexpr const char* kServeLockName = "tovrin.lock";
constexpr const char* kStartLockName = "tovrin-start.lock";
constexpr char kTaken = '1';
// A client that connects and then says nothing must not hold up the links behind it.
constexpr int kClientMillis = 2000;
// How long a forwarding start waits on a server that has stopped answering.
constexpr int kServerSeconds = 5;

Error errnoError(const std::string& what) {
  return systemError(what, errno);
}

// Closes its descriptor when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Status checkPrivateFolder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errnoError(folder.string());
  if (!S_ISDIR(st.st_mode)) return Error{ErrorKind::disk, folder.string() + " is not a folder"};
  if (st.st_uid != ::geteuid())
    return Error{ErrorKind::disk, folder.string() + " belongs to another user"};
  if ((st.st_mode & 077) != 0)
    return Error{ErrorKind::disk, folder.string() + " is open to other users"};
  return {};
}

Result<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path)
    return Error{ErrorKind::input, "socket path too long: " + text};
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

uid_t peerUid(int fd, bool& ok) {
  ucred cred{};
  socklen_t len = sizeof cred;
  ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
  return cred.uid;
}

bool isPeerThisUser(int fd) {
  bool ok = false;
  uid_t uid = peerUid(fd, ok);
  return ok && uid == ::geteuid();
}

Fd openLock(const fs::path& path) {
  return Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether a process listens on the socket at `path`.
bool someoneListens(const sockaddr_un& addr) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

Result<fs::path> channelFolder(const char* runtimeDir, const fs::path& tmpRoot) {
  if (runtimeDir && fs::path(runtimeDir).is_absolute()) {
    fs::path folder(runtimeDir);
    if (Status s = checkPrivateFolder(folder); !s) return s.error();
    return folder;
  }
  fs::path folder = tmpRoot / ("tovrin-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; never more than the owner's are given back.
    if (::chmod(folder.c_str(), 0700) != 0) return errnoError(folder.string());
  } else if (errno != EEXIST) {
    return errnoError(folder.string());
  }
  if (Status s = checkPrivateFolder(folder); !s) return s.error();
  return folder;
}

Result<fs::path> defaultChannelFolder() {
  return channelFolder(std::getenv("XDG_RUNTIME_DIR"));
}

namespace {

// Sends one message (a link, or empty to ask the window to come forward) and waits for the
// answer.
bool sendToRunningInstance(const fs::path& folder, const std::string& message) {
  Result<sockaddr_un> addr = socketAddress(folder / kSocketName);
  if (!addr) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return false;
  timeval limit{kServerSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) !=
      0) {
    return false;
  }
  // The link carries the login cookie: it goes to no one but this user's own instance.
  if (!isPeerThisUser(fd.get())) return false;
  if (!sendAll(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0) return false;
  char answer = 0;
  ssize_t n;
  do {
    n = ::recv(fd.get(), &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 && answer == kTaken;
}

}  // namespace

bool forwardToRunningInstance(const fs::path& folder, const std::string& url) {
  return isLinkURL(url) && sendToRunningInstance(folder, url);
}

bool askRunningInstanceToComeForward(const fs::path& folder) {
  return sendToRunningInstance(folder, "");
}

struct InstanceServer::Impl {
  fs::path socketPath;
  ino_t socketInode = 0;
  Fd serveLock;
  Fd listener;
  Fd wake;
  Callback onURL;
  JThread thread;

  ~Impl() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    // Only our own socket goes; the serving lock is still held, so nobody can have replaced it.
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0 && st.st_ino == socketInode) {
      ::unlink(socketPath.c_str());
    }
  }

  void run(StopToken stop) {
    StopCallback wakeUp(stop, [this] {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    });
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.ok()) serve(client.get());
    }
  }

  // One connection brings one link, or nothing to ask the window to come forward. Anything else
  // closes it without an answer.
  void serve(int fd) {
    if (!isPeerThisUser(fd)) return;
    std::string text;
    char buf[1024];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientMillis);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || fds[1].revents != 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return;
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxLinkBytes) return;
    }
    if (!text.empty() && !isLinkURL(text)) return;
    onURL(std::move(text));
    sendAll(fd, std::string_view(&kTaken, 1));
  }
};

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceServer::~InstanceServer() = default;

Result<std::unique_ptr<InstanceServer>> InstanceServer::start(const fs::path& folder,
                                                              Callback onURL) {
  auto impl = std::make_unique<Impl>();
  impl->onURL = std::move(onURL);
  impl->socketPath = folder / kSocketName;
  Result<sockaddr_un> addr = socketAddress(impl->socketPath);
  if (!addr) return addr.error();

  impl->serveLock = openLock(folder / kServeLockName);
  if (!impl->serveLock.ok()) return errnoError((folder / kServeLockName).string());
  if (::flock(impl->serveLock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return Error{ErrorKind::network, "another instance already serves in " + folder.string()};
    return errnoError("lock " + (folder / kServeLockName).string());
  }

  struct stat st {};
  if (::lstat(impl->socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return Error{ErrorKind::disk, impl->socketPath.string() + " is not a socket"};
    // Left by an instance that died (we hold the lock): replaced below. A live one is never
    // taken over.
    if (someoneListens(addr.value())) {
      return Error{ErrorKind::network,
                   "a process without the lock listens on " + impl->socketPath.string()};
    }
  }

  // Bound under a name of its own and moved into place once private and listening, so the
  // socket under the known name is never open to others and a stale one goes in one step.
  fs::path fresh = folder / (std::string(kSocketName) + "." + std::to_string(::getpid()));
  Result<sockaddr_un> freshAddr = socketAddress(fresh);
  if (!freshAddr) return freshAddr.error();
  ::unlink(fresh.c_str());
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener.ok()) return errnoError("socket");
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&freshAddr.value()),
             sizeof(sockaddr_un)) != 0) {
    return errnoError("bind " + fresh.string());
  }
  if (::chmod(fresh.c_str(), 0600) != 0 || ::listen(impl->listener.get(), 16) != 0 ||
      ::rename(fresh.c_str(), impl->socketPath.c_str()) != 0) {
    Error error = errnoError("listen on " + impl->socketPath.string());
    ::unlink(fresh.c_str());
    return error;
  }
  if (::lstat(impl->socketPath.c_str(), &st) == 0) impl->socketInode = st.st_ino;

  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake.ok()) return errnoError("eventfd");
  Impl* raw = impl.get();
  impl->thread = JThread([raw](StopToken stop) { raw->run(std::move(stop)); });
  return std::unique_ptr<InstanceServer>(new InstanceServer(std::move(impl)));
}

Result<Claim> claimOrForward(const fs::path& folder, const std::string& url,
                             InstanceServer::Callback onURL) {
  // Held only for the few steps below, by one starting program at a time: a second start waits
  // here until the first listens, and then finds it.
  Fd startLock = openLock(folder / kStartLockName);
  if (!startLock.ok()) return errnoError((folder / kStartLockName).string());
  while (::flock(startLock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errnoError("lock " + (folder / kStartLockName).string());
  }
  Claim claim;
  if (url.empty() ? askRunningInstanceToComeForward(folder)
                  : forwardToRunningInstance(folder, url)) {
    claim.forwarded = true;
    return claim;
  }
  Result<std::unique_ptr<InstanceServer>> server = InstanceServer::start(folder, std::move(onURL));
  if (!server) return server.error();
  claim.server = std::move(server.value());
  return claim;
}

}  // namespace tovrin::link
