#pragma once

#include <string>

namespace tovrin::test {

// A loopback port that refuses every connection for as long as the object lives: the socket is
// bound but never listens, so a connect is answered with a reset, and no other server (of this
// test or of a build running beside it) can take the port in the meantime, as it could take the
// port of a server that was merely stopped.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tovrin::test
