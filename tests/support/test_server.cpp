#include "support/test_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tovrin::test {

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) { tune(); }

TestServer::TestServer(const Certificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.certFile.c_str(),
                                                   certificate.keyFile.c_str())),
      tls_(true) {
  tune();
}

void TestServer::tune() {
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(100000);
  // A worker waits this long on an idle kept-alive connection, and stop() waits for workers.
  server_->set_keep_alive_timeout(1);
  server_->set_socket_options([this](socket_t sock) {
    listenFd_ = sock;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
}

TestServer::~TestServer() { stop(); }

void TestServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server cannot bind");
  // The library listens with a backlog of 5; more simultaneous connects would wait a second
  // for a SYN retry. The socket already accepts connections, so no readiness wait is needed.
  ::listen(listenFd_, 128);
  thread_ = JThread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the serving thread runs; a stop right after start would hang.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
}

void TestServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::optional<Certificate> makeSelfSignedCertificate(const std::filesystem::path& dir) {
  Certificate c{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout '" + c.keyFile + "' -out '" +
                    c.certFile + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return c;
}

void cutShort(httplib::Response& res, std::string body, const char* type) {
  const std::size_t promised = body.size() + 1000;  // before the body moves into the provider
  res.set_content_provider(promised, type,
                           [body = std::move(body)](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset > 0) return false;
                             sink.write(body.data(), body.size());
                             return true;
                           });
}

}  // namespace tovrin::test
