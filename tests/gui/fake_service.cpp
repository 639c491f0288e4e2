/*
 * Runs two in-process HTTP servers that the tests talk to: one lists photo posts and serves their
 * media, the other decodes posted forms and keeps them. The constructors register the routes and
 * then start the server; from there the handlers write counters, cookies and reports under mutex_,
 * and the accessors return copies taken under the same lock. A list response points each image
 * back at the /media/ route, so a client that follows it is counted there.
 */
#include "fake_service.h"

namespace tovrin::test {
namespace {

// The values go in unescaped, so a quote or backslash in an ID would break the JSON.
std::string postJSON(const std::string& base, const std::string& home, const std::string& id) {
  return R"({"identity":")" + id + R"(","homeId":")" + home +
         R"(","createdDate":0,"summaryModel":{"type":"summary","media_type":"image","image":")" +
         base + "/media/" + id + R"(.png"}})";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A percent sign without two hex digits after it stays as it is. "a%2Fb+c" becomes "a/b c": 2 * 16
// + 15 = 47, the slash.
std::string formDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an escaped separator stays inside its value:
// "t=event&ec=a%26b" gives t "event" and ec "a&b". A piece without "=" is dropped, and a repeated
// key keeps its last value.
Report decodeForm(const std::string& body) {
  Report report;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos)
      report[formDecode(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
    start = end + 1;
  }
  return report;
}

}  // namespace

FakeService::FakeService(std::map<std::string, std::vector<std::string>> photoPosts)
    : posts_(std::move(photoPosts)) {
  auto& r = server_.routes();
  r.Get(R"(/home/([^/]+)/posts)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string home = req.matches[1];
    {
      std::lock_guard lock(mutex_);
      // Noted before the lookup, so a request answered with 404 counts too.
      cookies_[home].push_back(req.get_header_value("Cookie"));
    }
    auto found = posts_.find(home);
    if (found == posts_.end()) {
      res.status = 404;
      return;
    }
    std::string list;
    // Any request with lastid gets an empty list, which ends the paging after one page.
    if (!req.has_param("lastid")) {
      for (const std::string& id : found->second) {
        list += (list.empty() ? "" : ",") + postJSON(base(), home, id);
      }
    }
    res.set_content(R"({"lastdate":1,"postList":[)" + list + "]}", "application/json");
  });
  r.Get(R"(/media/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::unique_lock lock(mutex_);
    ++media_;
    if (name.rfind("stall", 0) == 0) {
      // The wait gives up the mutex, so other requests and mediaRequests() go on meanwhile.
      released_.wait(lock, [this] { return closing_; });
      return;
    }
    if (name.rfind("part", 0) == 0) {
      res.set_content_provider(1000, "image/png",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Five of the declared 1000 bytes go out; the next call has a
                                 // non-zero offset and blocks, then returns false to abort the
                                 // transfer.
                                 if (offset == 0) return sink.write("bytes", 5);
                                 std::unique_lock held(mutex_);
                                 released_.wait(held, [this] { return closing_; });
                                 return false;
                               });
      return;
    }
    res.set_content("bytes of " + name, "image/png");
  });
  server_.start();
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a handler about to wait cannot miss the notification; the held
    // handlers are let go before the server is stopped.
    closing_ = true;
  }
  released_.notify_all();
  server_.stop();
}

std::vector<std::string> FakeService::cookiesFor(const std::string& home) const {
  std::lock_guard lock(mutex_);
  auto found = cookies_.find(home);
  return found == cookies_.end() ? std::vector<std::string>{} : found->second;
}

std::size_t FakeService::mediaRequests() const {
  std::lock_guard lock(mutex_);
  return media_;
}

Collector::Collector() {
  server_.routes().Post("/collect", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(decodeForm(req.body));
    }
    res.set_content("GIF89a", "image/gif");
    // A kept-alive connection would hold the server's teardown for its keep-alive wait.
    res.set_header("Connection", "close");
  });
  server_.start();
}

Collector::~Collector() {
  server_.stop();
}

std::vector<Report> Collector::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::string> Collector::summaries() const {
  std::vector<std::string> out;
  for (const Report& r : reports()) {
    // A missing key reads as empty, so an event without "el" gives "ec/ea/".
    auto get = [&r](const char* key) {
      auto found = r.find(key);
      return found == r.end() ? std::string() : found->second;
    };
    out.push_back(get("t") == "event" ? get("ec") + "/" + get("ea") + "/" + get("el") : get("t"));
  }
  return out;
}

}  // namespace tovrin::test
