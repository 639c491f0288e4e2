#pragma once

#include <mutex>
#include <string>

#include "core/stop_token.h"

namespace tovrin::test {

// Answers one request with `response`, exactly as given, and keeps the request's head byte for
// byte: for answers no HTTP library would send (wrong lengths, garbage, a reset), and because
// the test server hands its handlers header values with their %-escapes decoded.
class RawServer {
 public:
  explicit RawServer(std::string response);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string head();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string head_;
  JThread thread_;
};

}  // namespace tovrin::test
