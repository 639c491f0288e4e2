#pragma once

#include <string>

#include "ui_queue.h"

namespace tovrin {

// Appends lines to the window's log from any thread, through the GUI-thread queue. Each
// queued closure carries its own copy of the text: it may run after the caller has ended.
class Logger {
 public:
  Logger() = default;
  Logger(UiQueue& queue, LogSink& sink) : queue_(&queue), sink_(&sink) {}

  void log(std::string text) const {
    if (!queue_ || !sink_) return;
    queue_->post([sink = sink_, text = std::move(text)] { sink->append(text); });
  }

  UiQueue* queue() const { return queue_; }
  LogSink* sink() const { return sink_; }

 private:
  UiQueue* queue_ = nullptr;
  LogSink* sink_ = nullptr;
};

}  // namespace tovrin
