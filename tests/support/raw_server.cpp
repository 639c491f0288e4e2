/*
 * Serves a single loopback connection from a background thread. The constructor binds and listens
 * before it starts that thread, so a client may connect as soon as the object exists. The thread
 * reads up to the blank line that ends the head, stores what it read under the mutex, and only
 * then sends the response, so a client that has the answer can already read its request through
 * head().
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace tovrin::test {

RawServer::RawServer(std::string response) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 here, so the kernel picks a free one, which getsockname then writes back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)) {
    throw std::runtime_error("raw server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = JThread([this, response = std::move(response)] {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;  // shut down before any client came
    // A client that connects and never finishes its head must not hold the test forever.
    timeval limit{30, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      head_ = head;
    }
    ::send(conn, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(conn);
  });
}

RawServer::~RawServer() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes an accept that nobody answered
  thread_.join();
  ::close(fd_);
}

std::string RawServer::head() {
  std::lock_guard lock(mutex_);
  return head_;
}

}  // namespace tovrin::test
