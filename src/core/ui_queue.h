#pragma once

#include <functional>
#include <string>

namespace tovrin {

// The only way work off the GUI thread reaches the window. Closures run later, one by one,
// first in first out across all threads, so they must carry copies of what they use.
class UiQueue {
 public:
  virtual ~UiQueue() = default;
  virtual void post(std::function<void()> fn) = 0;
};

// The window's read-only log. Only ever touched on the GUI thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void append(const std::string& text) = 0;
};

// The download button, as the job sees it. Only ever touched on the GUI thread.
class ButtonControl {
 public:
  virtual ~ButtonControl() = default;
  virtual void setText(const std::string& text) = 0;
  virtual void enable() = 0;
};

// A text control that a link message may fill (the home-ID entry, the login label).
class TextControl {
 public:
  virtual ~TextControl() = default;
  virtual void setText(const std::string& text) = 0;
};

}  // namespace tovrin
