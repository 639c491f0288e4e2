#include "core/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/stop_token.h"
#include "support/capture.h"
#include "support/raw_server.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wait.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

std::string escapeParam(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

struct Seen {
  std::string host;
  std::string path;
  httplib::Headers headers;
  std::string method{};
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// A server that redirects /r/N?to=URL along a chain and records every request it sees.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recorded before the answer goes out, so a client that has its answer sees the record.
    server_.routes().set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response&) {
          std::lock_guard lock(mutex_);
          seen_.push_back({req.get_header_value("Host"), req.path, req.headers, req.method});
          return httplib::Server::HandlerResponse::Unhandled;
        });
    // /hop/N redirects N more times to itself on the same host, then to /ok.
    server_.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n > 1 ? "/hop/" + std::to_string(n - 1) : "/ok");
    });
    server_.routes().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", req.get_param_value("u"));
    });
    server_.routes().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fine", "text/plain");
    });
    server_.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(200000, 'x'), "text/plain");
    });
    // One byte, then nothing until the test ends (or a minute has passed, far beyond any stall
    // limit a test sets).
    server_.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("x", 1);
        std::unique_lock lock(mutex_);
        release_.wait_for(lock, 60s, [this] { return released_; });
        sink.done();
        return true;
      });
    });
    // The whole answer after a second of silence: slow, but far from any stall limit.
    server_.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lock(mutex_);
        release_.wait_for(lock, 1s, [this] { return released_; });
      }
      res.set_content("slow", "text/plain");
    });
    // POST /post-to?s=N answers N with a Location of /echo, which tells what reached it.
    server_.routes().Post("/post-to", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("s"));
      res.set_header("Location", "/echo");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " [" + req.body + "] length " +
                          (req.has_header("Content-Length") ? req.get_header_value("Content-Length")
                                                            : std::string("none")),
                      "text/plain");
    };
    server_.routes().Get("/echo", echo);
    server_.routes().Post("/echo", echo);
    server_.start();
    settings_.resolve = {"svc.test:" + port() + ":127.0.0.1",
                         "cdn.svc.test:" + port() + ":127.0.0.1",
                         "other.test:" + port() + ":127.0.0.1"};
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    release_.notify_all();
    server_.stop();
  }

  std::string port() const { return std::to_string(server_.port()); }
  std::string at(const std::string& host) const { return "http://" + host + ":" + port(); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  http::Request get(std::string url) {
    http::Request r;
    r.url = std::move(url);
    r.headers = {{"Accept", "application/json"}, {"Referer", "http://svc.test/home/new/h"}};
    r.cookie = "cookieinfouser=SECRET";
    return r;
  }

  test::TestServer server_;
  http::Settings settings_;
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
  std::vector<Seen> seen_;
};

TEST_F(HttpTest, CookieFollowsRedirectsOnlyToTheSameHostOrASubdomain) {
  test::TestServer elsewhere;  // the same host name on another port
  elsewhere.routes().Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(req.has_header("Cookie") ? "cookie" : "no cookie") + " at " +
                        req.get_header_value("Host"),
                    "text/plain");
  });
  elsewhere.start();
  const std::string elsewherePort = std::to_string(elsewhere.port());
  settings_.resolve.push_back("svc.test:" + elsewherePort + ":127.0.0.1");
  struct Case {
    std::string from;
    std::string to;
    bool cookieKept;
  } cases[] = {
      {"svc.test", at("svc.test") + "/ok", true},
      {"svc.test", at("cdn.svc.test") + "/ok", true},
      {"cdn.svc.test", at("svc.test") + "/ok", false},
      {"svc.test", at("other.test") + "/ok", false},
      {"svc.test", "/ok", true},  // relative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
    }
    auto r = http::Client(settings_).get(get(at(c.from) + "/to?u=" + escapeParam(c.to)));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, "fine");
    auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    const Seen& second = requests[1];
    EXPECT_EQ(second.header("Cookie"), c.cookieKept ? "cookieinfouser=SECRET" : "<none>")
        << c.from << " -> " << c.to;
    EXPECT_EQ(second.header("Accept"), "application/json");
    // The test server decodes the escapes of a Referer it receives; the prefix is enough.
    EXPECT_EQ(second.header("Referer").rfind(at(c.from) + "/to?u=", 0), 0u)
        << second.header("Referer");
  }
  // Another port on the same host is another origin: the cookie stays behind.
  auto r = http::Client(settings_).get(
      get(at("svc.test") + "/to?u=" + escapeParam("http://svc.test:" + elsewherePort + "/ok")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "no cookie at svc.test:" + elsewherePort);
}

// The service's scope decides where the cookie may go at all, on the first address as on every
// redirect; the redirect rule above only ever narrows it.
TEST_F(HttpTest, CookieGoesOnlyToTheServiceScope) {
  const CookieScope scope("http://svc.test:" + port());
  struct Case {
    std::string url;
    std::vector<std::string> cookies;  // the Cookie header at each address of the chain
  } cases[] = {
      {at("svc.test") + "/ok", {"cookieinfouser=SECRET"}},
      {at("cdn.svc.test") + "/ok", {"cookieinfouser=SECRET"}},
      {at("other.test") + "/ok", {"<none>"}},
      // Away from the service and back: once left behind, the cookie stays behind.
      {at("svc.test") + "/to?u=" +
           escapeParam(at("other.test") + "/to?u=" + escapeParam(at("svc.test") + "/ok")),
       {"cookieinfouser=SECRET", "<none>", "<none>"}},
      {at("other.test") + "/to?u=" + escapeParam(at("svc.test") + "/ok"), {"<none>", "<none>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
    }
    auto request = get(c.url);
    request.cookieScope = &scope;
    auto r = http::Client(settings_).get(request);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, "fine") << c.url;
    auto requests = seen();
    ASSERT_EQ(requests.size(), c.cookies.size()) << c.url;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].header("Cookie"), c.cookies[i]) << c.url << " address " << i;
    }
  }
}

TEST_F(HttpTest, FollowsNineRedirectsAndFailsOnTheTenth) {
  auto nine = http::Client(settings_).get(get(at("svc.test") + "/hop/9"));
  ASSERT_TRUE(nine.ok()) << nine.error().message;
  EXPECT_EQ(nine->head.status, 200);
  EXPECT_EQ(nine->head.url, at("svc.test") + "/ok");
  EXPECT_EQ(seen().size(), 10u);

  auto ten = http::Client(settings_).get(get(at("svc.test") + "/hop/10"));
  ASSERT_FALSE(ten.ok());
  EXPECT_NE(ten.error().message.find("10 redirects"), std::string::npos) << ten.error().message;
}

TEST_F(HttpTest, RedirectsLeaveHttpOnlyForAnError) {
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x/"}) {
    auto r = http::Client(settings_).get(get(at("svc.test") + "/to?u=" + escapeParam(target)));
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_NE(r.error().message.find("scheme"), std::string::npos) << r.error().message;
  }
  auto direct = http::Client(settings_).get(get("file:///etc/passwd"));
  EXPECT_FALSE(direct.ok());
}

TEST_F(HttpTest, SendsOnlyTheHeadersItWasGiven) {
  http::Request r;
  r.url = at("svc.test") + "/ok";
  auto res = http::Client(settings_).get(r);
  ASSERT_TRUE(res.ok()) << res.error().message;
  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  std::set<std::string> names;
  for (const auto& [name, value] : requests[0].headers) {
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
        name != "LOCAL_PORT") {
      names.insert(name);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"Accept-Encoding", "Host", "User-Agent"}));
  EXPECT_EQ(requests[0].header("User-Agent"), "Tovrin/0.1");
  EXPECT_NE(requests[0].header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpTest, HeaderValuesCannotInjectHeaders) {
  for (std::string bad :
       {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto r = get(at("svc.test") + "/ok");
    r.cookie = "cookieinfouser=" + bad;
    EXPECT_FALSE(http::Client(settings_).get(r).ok());
    r = get(at("svc.test") + "/ok");
    r.headers[1].value = "http://svc.test/" + bad;
    EXPECT_FALSE(http::Client(settings_).get(r).ok());
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(HttpTest, DecodesCompressedAnswers) {
  auto r = http::Client(settings_).get(get(at("svc.test") + "/big"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, std::string(200000, 'x'));
  // The server did compress: what crossed the wire was gzip, and far shorter than the text.
  EXPECT_EQ(http::findHeader(r->head.headers, "Content-Encoding").value_or("<none>"), "gzip");
  auto length = http::findHeader(r->head.headers, "Content-Length");
  ASSERT_TRUE(length);
  EXPECT_LT(std::stoul(*length), 200000u);
}

TEST_F(HttpTest, CapsTheBody) {
  auto req = get(at("svc.test") + "/big");
  req.maxBody = 1000;
  auto r = http::Client(settings_).get(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("larger than 1000"), std::string::npos) << r.error().message;
}

// The server sends one byte and then nothing until the test ends: only the stall guard can end
// the transfer, however slowly the machine runs.
TEST_F(HttpTest, AStalledTransferFails) {
  settings_.stallTimeout = 1s;
  auto r = http::Client(settings_).get(get(at("svc.test") + "/stall"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("too slow"), std::string::npos) << r.error().message;
}

TEST_F(HttpTest, AStopRequestAbortsTheTransfer) {
  StopSource stop;
  auto req = get(at("svc.test") + "/stall");
  req.stop = stop.get_token();
  JThread stopper([&] {
    test::waitUntil([&] { return !seen().empty(); }, 10s);
    stop.request_stop();
  });
  auto r = http::Client(settings_).get(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("stopped"), std::string::npos) << r.error().message;
}

TEST_F(HttpTest, ConnectionFailureIsReadable) {
  test::RefusingPort closed;
  const std::string base = closed.base();
  auto r = http::Client(settings_).get(get(base + "/ok"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find(base), std::string::npos) << r.error().message;
  EXPECT_GT(r.error().message.size(), base.size() + 10) << r.error().message;
}

TEST_F(HttpTest, ARedirectedPostKeepsItsBodyOnlyOn307And308) {
  struct Case {
    int status;
    std::string arrived;  // what /echo saw
  } cases[] = {
      {301, "GET [] length none"},      {302, "GET [] length none"},
      {303, "GET [] length none"},      {307, "POST [a=1&b=2] length 7"},
      {308, "POST [a=1&b=2] length 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto request = get(at("svc.test") + "/post-to?s=" + std::to_string(c.status));
    request.method = "POST";
    request.body = "a=1&b=2";
    auto r = http::Client(settings_).get(request);
    ASSERT_TRUE(r.ok()) << c.status << ": " << r.error().message;
    EXPECT_EQ(r->head.status, 200) << c.status;
    EXPECT_EQ(r->head.url, at("svc.test") + "/echo") << c.status;
    EXPECT_EQ(r->body, c.arrived) << c.status;
  }
}

// Interim answers come before the real one on the same connection; only the last block is the
// answer's head.
TEST_F(HttpTest, InterimAnswersLeaveNothingInTheHead) {
  const std::string final =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: yes\r\nConnection: close\r\n\r\nok";
  struct Case {
    const char* name;
    std::string interim;
  } cases[] = {
      {"100 Continue", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"},
      {"103 Early Hints", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"},
      {"two in a row",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    test::RawServer server(c.interim + final);
    auto r = http::Client(settings_).get(get(server.base() + "/x"));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->head.status, 200) << c.name;
    EXPECT_EQ(r->body, "ok") << c.name;
    std::vector<std::string> names;
    for (const auto& h : r->head.headers) names.push_back(h.name + ": " + h.value);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Content-Length: 2", "X-Final: yes", "Connection: close"}))
        << c.name;
  }
}

// A redirect status with nowhere to go is the answer itself, body and all.
TEST_F(HttpTest, ARedirectWithoutALocationIsTheAnswer) {
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* location : {"", "Location: \r\n"}) {
      test::RawServer server("HTTP/1.1 " + std::to_string(status) + " Moved\r\n" + location +
                             "Content-Length: 8\r\nConnection: close\r\n\r\nno route");
      auto r = http::Client(settings_).get(get(server.base() + "/x"));
      ASSERT_TRUE(r.ok()) << status << " " << location << ": " << r.error().message;
      EXPECT_EQ(r->head.status, status) << location;
      EXPECT_EQ(r->head.url, server.base() + "/x") << status << " " << location;
      EXPECT_EQ(r->body, "no route") << status << " " << location;
    }
  }
}

// Easy handles are kept and handed to later requests: one request's overall limit must not
// outlive it. The first request times out on the slow answer; the second one, with no limit,
// gets the same handle back and waits for the answer.
TEST_F(HttpTest, ALimitDoesNotOutliveItsRequest) {
  auto limited = get(at("svc.test") + "/slow");
  limited.timeout = 100ms;
  auto first = http::Client(settings_).get(limited);
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message.find("timed out"), std::string::npos) << first.error().message;

  auto second = http::Client(settings_).get(get(at("svc.test") + "/slow"));
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second->body, "slow");
}

// Handles go back to the engine with their options, and a request sets only its own: nothing of
// the request before on the same handle may stay behind. Each case follows a request of another
// kind, then asks for /ok with none of its options, and the server must see a plain GET.
TEST_F(HttpTest, ARequestLeavesNothingOfItselfOnAKeptHandle) {
  struct Case {
    const char* name;
    void (*before)(http::Request&);
  };
  const Case cases[] = {
      {"another method", [](http::Request& r) { r.method = "DELETE"; }},
      {"its own user agent", [](http::Request& r) { r.userAgent = "Someone/1"; }},
      {"headers of its own",
       [](http::Request& r) {
         r.headers.push_back({"X-Before", "1"});
       }},
      {"a cookie", [](http::Request& r) { r.cookie = "SECRET"; }},
  };
  const http::Client client(settings_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request earlier;
    earlier.url = at("svc.test") + "/ok";
    c.before(earlier);
    (void)client.get(earlier);
    http::Request bare;
    bare.url = earlier.url;
    auto plain = client.get(bare);
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    EXPECT_EQ(plain->body, "fine");
    const Seen last = seen().back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.header("User-Agent"), settings_.userAgent);
    EXPECT_EQ(last.header("X-Before"), "<none>");
    EXPECT_EQ(last.header("Cookie"), "<none>");
  }
}

// Each address of a chain gets the first request's headers, with the address before it as its
// Referer; a hop from https to plain http gets no Referer at all (the first request's is an
// https page too), and from there on no cookie.
TEST(HttpsTest, RedirectChainsCarryTheFirstHeadersAndLeakNoHttpsAddress) {
  test::TempDir dir;
  auto certificate = test::makeSelfSignedCertificate(dir.path());
  if (!certificate) GTEST_SKIP() << "openssl cannot make a certificate here";
  std::mutex mutex;
  std::vector<Seen> seen;
  auto record = [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex);
    seen.push_back({req.get_header_value("Host"), req.path, req.headers});
    return httplib::Server::HandlerResponse::Unhandled;
  };
  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("u"));
  };
  test::TestServer secure(*certificate);
  test::TestServer plain;
  for (test::TestServer* s : {&secure, &plain}) {
    s->routes().set_pre_routing_handler(record);
    s->routes().Get("/to", redirect);
    s->routes().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fine", "text/plain");
    });
    s->start();
  }
  // The chain from its last address back to its first.
  auto chain = [](std::vector<std::string> hops) {
    std::string url = hops.back() + "/ok";
    for (auto h = hops.rbegin() + 1; h != hops.rend(); ++h) url = *h + "/to?u=" + escapeParam(url);
    return url;
  };
  const std::string s = secure.base(), p = plain.base();
  const std::string firstReferer = s + "/home/new/h";
  struct Case {
    const char* what;
    std::vector<std::string> hops;
  } cases[] = {
      {"https, https, http", {s, s, p}},
      {"https, https, https, http", {s, s, s, p}},
      {"https, http, http", {s, p, p}},
      {"https, http", {s, p}},
  };
  http::Settings settings;
  settings.caFile = certificate->certFile;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    seen.clear();
    http::Request request;
    request.url = chain(c.hops);
    request.headers = {{"Accept", "application/json"}, {"Referer", firstReferer}};
    request.cookie = "cookieinfouser=SECRET";
    auto r = http::Client(settings).get(request);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    ASSERT_EQ(seen.size(), c.hops.size()) << c.what;
    bool downgraded = false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const bool hopDown = i > 0 && c.hops[i - 1] == s && c.hops[i] == p;
      downgraded = downgraded || hopDown;
      std::string expectedReferer = hopDown ? "<none>" : firstReferer;
      // The test server hands back the escapes it decoded; compare up to the query.
      std::string referer = seen[i].header("Referer");
      if (i > 0 && !hopDown) {
        expectedReferer = c.hops[i - 1] + "/to?u=";
        referer = referer.substr(0, expectedReferer.size());
      }
      EXPECT_EQ(referer, expectedReferer) << c.what << ", address " << i;
      EXPECT_EQ(seen[i].header("Accept"), "application/json") << c.what << ", address " << i;
      EXPECT_EQ(seen[i].header("Cookie"), downgraded ? "<none>" : "cookieinfouser=SECRET")
          << c.what << ", address " << i;
    }
  }
}

// A service reached over https never has its cookie sent over plain http, on any host.
TEST(HttpsTest, AnHttpsServiceCookieNeverTravelsOverHttp) {
  test::TestServer plain;
  std::mutex mutex;
  std::vector<std::string> cookies;
  plain.routes().Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    cookies.push_back(req.has_header("Cookie") ? req.get_header_value("Cookie") : "<none>");
    res.set_content("fine", "text/plain");
  });
  plain.start();
  const CookieScope scope("https://127.0.0.1:" + std::to_string(plain.port()));
  http::Request request;
  request.url = plain.base() + "/ok";
  request.cookie = "cookieinfouser=SECRET";
  request.cookieScope = &scope;
  auto r = http::Client().get(request);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(cookies, std::vector<std::string>{"<none>"});
}

TEST(HttpsTest, RefusesACertificateItCannotVerify) {
  test::TempDir dir;
  auto certificate = test::makeSelfSignedCertificate(dir.path());
  if (!certificate) GTEST_SKIP() << "openssl cannot make a certificate here";
  test::TestServer server(*certificate);
  std::atomic<int> served{0};
  server.routes().Get("/ok", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("secret", "text/plain");
  });
  server.start();
  http::Request req;
  req.url = server.base() + "/ok";
  auto r = http::Client().get(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(served.load(), 0);
  EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace tovrin
