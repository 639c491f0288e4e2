#include "support/capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tovrin::test {

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  char name[] = "/tmp/tovrin-stdout-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_ = dup(1);
  dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  if (done_) return text_;
  done_ = true;
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  lseek(file_, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
  close(file_);
  return text_;
}

void RecordingQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fn));
    ++posted_;
  }
  cv_.notify_all();
}

void RecordingQueue::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      fn = std::move(pending_.front());
      pending_.pop_front();
    }
    fn();
  }
}

bool RecordingQueue::drainUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // Woken by a post, or every few milliseconds for conditions that post nothing.
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !pending_.empty(); });
  }
}

std::size_t RecordingQueue::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<std::string> RecordingControls::logLines() const {
  std::vector<std::string> lines;
  for (const auto& e : events) {
    if (e.rfind("log:", 0) == 0) lines.push_back(e.substr(4));
  }
  return lines;
}

}  // namespace tovrin::test
