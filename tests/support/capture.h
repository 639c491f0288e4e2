#pragma once

#include <string>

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

}  // namespace tovrin::test
