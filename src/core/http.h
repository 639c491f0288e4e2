#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cookie_scope.h"
#include "result.h"
#include "stop_token.h"
#include "version.h"

// The one HTTP layer. Every request of the program goes through here, so the request rules
// (schemes, redirects, which headers travel where, limits) live in this file's implementation
// and nowhere else. No cookie store is ever kept: cookies are plain request headers.
namespace tovrin::http {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// First value of a header, names compared without regard to case; values are trimmed.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct Settings {
  std::chrono::seconds connectTimeout{30};
  // A transfer that moves fewer than `stallBytesPerSecond` for `stallTimeout` on end fails as
  // stalled. It stands in for an overall limit on media, so that a large file on a slow line
  // keeps going as long as it moves, while a server that trickles a byte now and then cannot
  // hold a worker forever. 1 KiB/s is far below any line that could fetch a photo at all.
  std::chrono::seconds stallTimeout{30};
  long stallBytesPerSecond = 1024;
  std::string userAgent = version::kHttpUserAgent;
  // Host-name overrides ("host:port:address"), so tests can give loopback servers names.
  std::vector<std::string> resolve;
  // A PEM file of certificate authorities trusted instead of the system's; empty: the system's.
  std::string caFile;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent at every address of a redirect chain, but for "Referer", which each redirect replaces
  // with the address before it, and which a hop from https to http drops altogether.
  Headers headers;
  // The Cookie header's value. It goes only to addresses that `cookieScope` admits, and along a
  // redirect only to the same host and port or a subdomain of the previous host, never from
  // https to http; once left behind on a chain it stays behind.
  std::optional<std::string> cookie;
  const CookieScope* cookieScope = nullptr;  // null: the first address and its redirect rule
  std::string body;
  std::string userAgent;  // empty: the settings' default
  bool followRedirects = true;
  std::chrono::milliseconds timeout{0};  // overall limit; zero: none
  std::size_t maxBody = 0;               // zero: no cap; a larger body fails the request
  // Only the body of a 200 answer is of use: any other answer ends the transfer once its head
  // is in, after at most a few KiB of body (read so that the connection can serve again).
  bool onlyOkBody = false;
  // With onlyOkBody, the body of a 206 is of use too: the request asked for a range.
  bool partialOk = false;
  StopToken stop;  // a stop request aborts the transfer
};

struct ResponseHead {
  long status = 0;
  Headers headers;
  std::string url;  // the address that gave this answer, after redirects
};

struct Response {
  ResponseHead head;
  std::string body;
};

// Receives the body of the final answer (never the body of a redirect, nor a body that the
// request said it would not use) as it arrives.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status begin(const ResponseHead& head) = 0;
  virtual Status write(std::string_view bytes) = 0;
  // The whole body has arrived; a sink that holds some of it back writes it out now. An error
  // fails the request as an error from write() would.
  virtual Status finish() { return {}; }
};

class Client {
 public:
  explicit Client(Settings settings = {}) : settings_(std::move(settings)) {}

  // The whole body in memory. A transport failure is the error; any status is a response.
  Result<Response> get(const Request& request) const;
  // Streams the body into `sink`; an error from the sink aborts the transfer.
  Result<ResponseHead> fetch(const Request& request, BodySink& sink) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

}  // namespace tovrin::http
