#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/stop_token.h"

namespace tovrin::test {

struct Certificate {
  std::string certFile;  // PEM, for 127.0.0.1; also the authority a client must trust
  std::string keyFile;
};

// A self-signed certificate for 127.0.0.1 in `dir`, made with the openssl command; nothing when
// that is not possible here.
std::optional<Certificate> makeSelfSignedCertificate(const std::filesystem::path& dir);

// Answers with the first bytes of `body`, promising 1000 more, then drops the connection: a
// transfer cut mid-body.
void cutShort(httplib::Response& res, std::string body, const char* type);

// A cpp-httplib server on 127.0.0.1 and a free port, serving from its own thread until the
// object goes away. Tuned for concurrent clients: the library's defaults (backlog 5, Nagle
// on, 5 requests per connection, 8 threads) would make concurrency tests slow and flaky.
class TestServer {
 public:
  TestServer();
  // Serves https with the given certificate.
  explicit TestServer(const Certificate& certificate);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& routes() { return *server_; }
  // Binds and starts serving; routes must be set before.
  void start();
  int port() const { return port_; }
  std::string base() const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
  }
  void stop();

 private:
  void tune();

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  JThread thread_;
  int port_ = 0;
  int listenFd_ = -1;
};

}  // namespace tovrin::test
