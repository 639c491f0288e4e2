#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ui_queue.h"

namespace tovrin::test {

// Collects what is written on standard output (file descriptor 1) while it lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Everything written so far; stops capturing.
  std::string finish();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

// A GUI-thread queue that runs nothing by itself: closures wait until the test drains them on
// its own thread, in the order in which they were posted, as the window's queue would.
class RecordingQueue final : public UiQueue {
 public:
  void post(std::function<void()> fn) override;
  // Runs everything posted so far (and what those closures post), in order.
  void drain();
  // Drains until `done` holds or the deadline passes; returns whether it held.
  bool drainUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));
  std::size_t posted() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> pending_;
  std::size_t posted_ = 0;
};

// The controls the job and the listener change, recording every change in one sequence, so
// tests see the order across controls.
class RecordingControls final : public LogSink, public ButtonControl {
 public:
  void append(const std::string& text) override { events.push_back("log:" + text); }
  void setText(const std::string& text) override { events.push_back("button:" + text); }
  void enable() override { events.push_back("button:enable"); }
  std::vector<std::string> logLines() const;

  std::vector<std::string> events;  // touched only on the draining thread
};

class RecordingText final : public TextControl {
 public:
  explicit RecordingText(std::vector<std::string>& events, std::string name)
      : events_(events), name_(std::move(name)) {}
  void setText(const std::string& text) override { events_.push_back(name_ + ":" + text); }

 private:
  std::vector<std::string>& events_;
  std::string name_;
};

}  // namespace tovrin::test
