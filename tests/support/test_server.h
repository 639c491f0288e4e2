#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace tovrin::test {

// A cpp-httplib server on 127.0.0.1 and a free port, serving from its own thread until the
// object goes away. Tuned for concurrent clients: the library's defaults (backlog 5, Nagle
// on, 5 requests per connection, 8 threads) would make concurrency tests slow and flaky.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& routes() { return server_; }
  // Binds and starts serving; routes must be set before.
  void start();
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void stop();

 private:
  httplib::Server server_;
  std::jthread thread_;
  int port_ = 0;
  int listenFd_ = -1;
};

}  // namespace tovrin::test
