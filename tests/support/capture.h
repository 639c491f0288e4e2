#pragma once

#include <string>

namespace tovrin::test {

// Collects what is written on standard output (file descriptor 1), or on another descriptor
// given (2: standard error), while it lives.
class StdoutCapture {
 public:
  explicit StdoutCapture(int fd = 1);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Everything written so far; stops capturing.
  std::string finish();
  // Everything written so far, capturing on.
  std::string soFar() const;

 private:
  int fd_ = 1;
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

}  // namespace tovrin::test
