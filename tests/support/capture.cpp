/*
 * Diverts a descriptor into a temporary file without a name and reads the text back. The
 * constructor makes the switch, soFar peeks, and finish restores the descriptor and keeps the text
 * for later calls.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tovrin::test {

StdoutCapture::StdoutCapture(int fd) : fd_(fd) {
  // Text buffered earlier must still reach the old target.
  std::fflush(stdout);
  std::fflush(stderr);
  char name[] = "/tmp/tovrin-stdout-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

StdoutCapture::~StdoutCapture() {
  finish();
}

std::string StdoutCapture::soFar() const {
  if (done_) return text_;
  std::string text;
  char buf[65536];
  ssize_t n;
  // pread leaves the offset alone, which the diverted descriptor shares for its writes.
  for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::string StdoutCapture::finish() {
  if (done_) return text_;
  done_ = true;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_, fd_);
  close(saved_);
  lseek(file_, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
  close(file_);
  return text_;
}

}  // namespace tovrin::test
