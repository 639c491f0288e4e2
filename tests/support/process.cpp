/*
 * Starts a program with fork and execve, its three standard streams on pipes, and follows it with
 * two threads: one polls the outputs, the other waits for the exit. Both store what they learn
 * under mutex_ and notify changed_, on which readLine(), waitOut(), closeOut() and waitExit()
 * wait. Other threads reach the polling thread through a wake-up pipe. runProcess() wraps all this
 * in a single call with one deadline.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern char** environ;

namespace tovrin::test {
namespace {

using std::chrono::milliseconds;

// A pipe whose ends are closed on exec (macOS has no pipe2).
bool closeOnExecPipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// Wakes the reader, whatever it waits for.
void poke(int fd) {
  // The byte's value means nothing: the reader drains the pipe and then looks at its stop token
  // and closeOutAsked_. The write end is non-blocking, and if the pipe is full the write may fail,
  // since a wake-up is already waiting.
  const char one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, 1);
}

// Inherited variables that `env` names are dropped first, so each override appears once; "<unset>"
// is then simply not added back.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) out.push_back(std::move(kv));
  }
  for (const auto& [k, v] : env) {
    if (v != "<unset>") out.push_back(k + "=" + v);
  }
  return out;
}

// Writes all of `text`; a program that has already gone must not end the test with SIGPIPE.
void writeAll(int fd, const std::string& text) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  bool broken = false;
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (broken) {
    // The signal the write raised is pending while blocked: take it before unblocking.
    sigset_t pending;
    int taken = 0;
    // Checked first because sigwait would block if nothing is pending, as when the process ignores
    // SIGPIPE.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) sigwait(&pipeSignal, &taken);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
  if (argv.empty()) return;
  // execve does not search PATH, so a bare name is looked up here, before the fork.
  if (argv[0].find('/') == std::string::npos) argv[0] = findProgram(argv[0]).value_or(argv[0]);
  // The pointer arrays are built before the fork, because allocating memory in the child of a
  // threaded program is not safe. They point into argv and envText, which must stay unchanged
  // until execve.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envText = environmentWith(options.env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2], wake[2];
  if (!closeOnExecPipe(in)) return;
  if (!closeOnExecPipe(out) || !closeOnExecPipe(err) || !closeOnExecPipe(wake)) return;
  wake_ = wake[0];
  wakeWrite_ = wake[1];
  ::fcntl(wake_, F_SETFL, O_NONBLOCK);
  ::fcntl(wakeWrite_, F_SETFL, O_NONBLOCK);

  const std::optional<uid_t> user = options.user;
  // The copies dup2 makes on 0, 1 and 2 do not inherit close-on-exec, so they survive execve while
  // the original pipe ends close.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec in a threaded program.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The order matters: once setuid has given up root, the groups could no longer be changed. The
    // user's number serves as the group id too.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
      ::_exit(70);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (pid_ < 0) {
    closeInput();
    ::close(out_);
    ::close(err_);
    out_ = err_ = -1;
    return;
  }
  if (!options.keepInputOpen) {
    writeAll(in_, options.input);
    closeInput();
  }
  // Started last, since both threads use the descriptors and pid_ set above.
  reader_ = JThread([this](StopToken stop) { readOutputs(std::move(stop)); });
  reaper_ = JThread([this] { reap(); });
}

ChildProcess::~ChildProcess() {
  // The kill lets the reaper finish. The reader is then told to stop, as a descendant of the
  // program could keep a pipe open and its end would never come. The stop request precedes the
  // poke so that the woken reader sees it, and the descriptors are closed only after both joins.
  if (pid_ > 0) {
    signal(SIGKILL);
    reaper_.join();
    reader_.request_stop();
    poke(wakeWrite_);
    reader_.join();
  }
  closeInput();
  for (int fd : {out_, err_, wake_, wakeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::readOutputs(StopToken stop) {
  for (;;) {
    // poll skips negative descriptors, so a stream that has ended keeps its slot without waking
    // the loop.
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[2].revents != 0) {
      char drained[64];
      while (::read(wake_, drained, sizeof drained) > 0) {
      }
      if (stop.stop_requested()) return;
      std::lock_guard lock(mutex_);
      // The reader itself closes out_, because it is the thread that polls and reads it; closed
      // elsewhere, the number could be reused while still in use here.
      if (closeOutAsked_ && out_ >= 0) {
        ::close(out_);
        out_ = -1;
        outEnded_ = true;
        changed_.notify_all();
      }
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      // fds still holds the state from before the wake-up was handled, so a stream closed just
      // above is recognised by fd alone. A hang-up is read like data, because text may remain in
      // the pipe; only a read that returns no bytes ends the stream.
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[8192];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n > 0) {
        (i == 0 ? outText_ : errText_).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fd);
        fd = -1;
        (i == 0 ? outEnded_ : errEnded_) = true;
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (outEnded_ && errEnded_) return;
  }
}

void ChildProcess::reap() {
  // Waited for without reaping first: the process id cannot then be reused by another process
  // while signal() may still send to it.
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  // Reaping and setting reaped_ happen under one lock, so signal() finds either an id that is
  // still held or the flag. The long wait above runs without the lock.
  std::lock_guard lock(mutex_);
  int status = 0;
  if (rc == 0 && ::waitpid(pid_, &status, 0) == pid_) {
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    status_ = -1;
  }
  reaped_ = true;
  changed_.notify_all();
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mutex_);
  return outText_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mutex_);
  return errText_;
}

bool ChildProcess::outEnded() const {
  std::lock_guard lock(mutex_);
  return outEnded_;
}

std::optional<std::string> ChildProcess::readLine(milliseconds deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, deadline, [&] {
    return outText_.find('\n', lineStart_) != std::string::npos || outEnded_;
  });
  // After "a\nbc" the first call returns "a" and moves lineStart_ to 2. "bc" is not returned
  // without a line feed, even at the end of the output; unread() gives it.
  const std::size_t end = outText_.find('\n', lineStart_);
  if (end == std::string::npos) return std::nullopt;
  std::string line = outText_.substr(lineStart_, end - lineStart_);
  lineStart_ = end + 1;
  return line;
}

std::string ChildProcess::unread() const {
  std::lock_guard lock(mutex_);
  return outText_.substr(lineStart_);
}

bool ChildProcess::waitOut(const std::function<bool(const std::string& out)>& done,
                           milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held and must not call this object's locking methods. It is asked
  // again afterwards because the wait also ends when the output does.
  return changed_.wait_for(lock, deadline, [&] { return done(outText_) || outEnded_; }) &&
         done(outText_);
}

void ChildProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void ChildProcess::closeOut() {
  if (pid_ <= 0) return;
  {
    std::lock_guard lock(mutex_);
    // Set before the poke, so that the reader finds the request when it wakes.
    closeOutAsked_ = true;
  }
  poke(wakeWrite_);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(20), [&] { return outEnded_; });
}

bool ChildProcess::signal(int sig) {
  std::lock_guard lock(mutex_);
  return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0;
}

std::optional<int> ChildProcess::waitExit(milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(mutex_);
  if (pid_ <= 0) return std::nullopt;
  if (!changed_.wait_until(lock, until, [&] { return reaped_; })) return std::nullopt;
  // Both waits share one deadline. The second one's result is ignored: the status is returned even
  // if something else still holds the output pipes open.
  changed_.wait_until(lock, until, [&] { return outEnded_ && errEnded_; });
  return status_;
}

int ChildProcess::finish(milliseconds deadline) {
  if (std::optional<int> status = waitExit(deadline)) return *status;
  signal(SIGKILL);
  // Gives the reaper time to collect the killed program; the result stays -1 whatever status that
  // yields.
  waitExit(std::chrono::seconds(20));
  return -1;
}

std::optional<std::string> findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    // find returns npos after the last colon, and min turns that into the end of the list.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, const std::string& input,
                         std::chrono::seconds deadline, std::atomic<int>* pidOut,
                         const std::function<bool(const std::string& out)>& watchOut,
                         const std::function<void()>& outClosed) {
  ChildProcess child(argv, {env, input, false, std::nullopt});
  if (!child.started()) return {};
  if (pidOut) *pidOut = child.pid();
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto left = [&] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(
                                         until - std::chrono::steady_clock::now()));
  };
  while (watchOut && left().count() > 0) {
    const std::string out = child.out();
    if (!watchOut(out)) {
      child.closeOut();
      if (outClosed) outClosed();
      break;
    }
    if (child.outEnded()) break;
    // The output only grows, so a different size means new text. The 100 ms cap brings watchOut
    // round again even when nothing arrives.
    child.waitOut([&](const std::string& now) { return now.size() != out.size(); },
                  std::min(milliseconds(100), left()));
  }
  ProcessResult result;
  std::optional<int> status = child.waitExit(left());
  if (!status) child.finish(milliseconds(0));
  result.status = status.value_or(-1);
  result.out = child.out();
  result.err = child.err();
  // Cleared so that a thread watching pidOut does not go on using the id of a finished program.
  if (pidOut) *pidOut = 0;
  return result;
}

}  // namespace tovrin::test
