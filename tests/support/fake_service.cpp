/*
 * Plays the service for tests: an HTTP server that answers post lists, video pages and media from
 * what a test has set, and records the cookies, ranges and media names it is asked for. A list
 * request finds its page with pageAfter and is rendered by listBody; a media request goes to
 * answerHalfThenHold first and to answerMedia if that declines. mutex_ guards the settings and
 * records, but hooks and held answers run without it, so a hook may call the setters. Held answers
 * wait on stalled_ until the destructor opens it.
 */
#include "support/fake_service.h"

#include <algorithm>

namespace tovrin::test {

FakeService::FakeService() {
  auto& r = server_.routes();
  r.Get(R"(/home/([^/]+)/posts)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string home = req.matches[1];
    std::function<void(std::size_t)> hook;
    std::size_t asked = 0;
    {
      std::lock_guard lock(mutex_);
      hook = onPage_;
      // pageAfter throws for a home without pages, so an unknown home reports page 0 to the hook.
      if (req.has_param("lastid") && pages_.count(home)) {
        asked = pageAfter(home, req.get_param_value("lastid"));
      }
    }
    if (hook) hook(asked);
    // The lock is taken afresh and the page worked out again below, because the hook may have
    // changed the pages in between.
    std::lock_guard lock(mutex_);
    cookies_[home].push_back(req.get_header_value("Cookie"));
    // A set body takes the place of every list, even for a home that has no pages.
    if (listBody_) return res.set_content(*listBody_, "text/html");
    if (!pages_.count(home)) {
      res.status = 404;
      return;
    }
    const std::size_t page =
        req.has_param("lastid") ? pageAfter(home, req.get_param_value("lastid")) : 0;
    if (auto failing = failingPage_.find(home);
        failing != failingPage_.end() && failing->second.page == page) {
      // Status 0 stands for an answer that breaks off inside the JSON; any other status is sent as
      // it is, with a body only if one was given.
      if (failing->second.status == 0) return cutShort(res, R"({"postList":[)", "application/json");
      res.status = failing->second.status;
      if (const auto& body = failing->second.body) {
        res.set_content(*body, body->starts_with("<") ? "text/html" : "application/json");
      }
      return;
    }
    res.set_content(listBody(home, page), "application/json");
  });
  r.Get(R"(/home/([^/]+)/post/([^/]+)/layer)", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
    const std::string id = req.matches[2];
    // An id that starts with "bad" gets a page without a video address; any other, say v1, is
    // pointed to /media/v1.mp4.
    if (id.starts_with("bad")) return res.set_content("<html>no video</html>", "text/html");
    res.set_content("var playData_HURL = \"" + base() + "/media/" + id + ".mp4\";", "text/html");
  });
  r.Get(R"(/media/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      // A request without the header is recorded as an empty text, so the list keeps one entry per
      // media request.
      ranges_.push_back(req.get_header_value("Range"));
    }
    if (answerHalfThenHold(req.matches[1], req, res)) return;
    answerMedia(req.matches[1], res);
  });
  server_.start();
}

// Gives each home a single page of posts that have only an id, leaving the other fields at their
// defaults.
FakeService::FakeService(const std::map<std::string, std::vector<std::string>>& photoPosts)
    : FakeService() {
  for (const auto& [home, ids] : photoPosts) {
    std::vector<FakePost> posts;
    for (const std::string& id : ids) posts.push_back({id});
    setPosts(home, std::move(posts));
  }
}

FakeService::~FakeService() {
  // Opened before the stop, since a handler still waiting at the gate would hold up the server's
  // end.
  stalled_.open();
  server_.stop();
}

void FakeService::setPosts(const std::string& home, std::vector<FakePost> posts) {
  setPages(home, {std::move(posts)});
}

void FakeService::setPages(const std::string& home, std::vector<std::vector<FakePost>> pages,
                           std::optional<std::size_t> failing, int status,
                           std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  pages_[home] = std::move(pages);
  if (failing) {
    failingPage_[home] = {*failing, status, std::move(body)};
  } else {
    // Leaving `failing` out clears an earlier failure, so setPosts also heals a home.
    failingPage_.erase(home);
  }
}

// The caller holds mutex_, and the home must exist. Only the last id of a page leads on: with
// pages {a, b} and {c}, "b" gives 1 and "c" gives 2, while "a" or an unknown id gives the page
// count, for which listBody makes an empty list.
std::size_t FakeService::pageAfter(const std::string& home, const std::string& lastID) const {
  const auto& pages = pages_.at(home);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].empty() && pages[i].back().id == lastID) return i + 1;
  }
  return pages.size();
}

void FakeService::setListBody(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  listBody_ = std::move(body);
}

void FakeService::stallAllMedia() {
  std::lock_guard lock(mutex_);
  stallAll_ = true;
}

void FakeService::setMedia(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  media_[name] = std::move(bytes);
}

void FakeService::onPage(std::function<void(std::size_t page)> hook) {
  std::lock_guard lock(mutex_);
  onPage_ = std::move(hook);
}

void FakeService::onMedia(std::function<void(const std::string& name)> hook) {
  std::lock_guard lock(mutex_);
  onMedia_ = std::move(hook);
}

// The caller holds mutex_. Ids and titles are inserted as they are, so they must already be valid
// inside a JSON string.
std::string FakeService::listBody(const std::string& home, std::size_t page) const {
  const auto& pages = pages_.at(home);
  std::string list;
  for (const FakePost& p : page < pages.size() ? pages[page] : std::vector<FakePost>{}) {
    const std::string summary =
        p.kind == "video"  ? R"({"type":"media","media_type":"video/nate"})"
        : p.kind == "text" ? R"({"type":"summary","media_type":"text"})"
        : !p.photo.empty() ? R"({"type":"summary","media_type":"image","image":")" + base() +
                                 "/media/" + p.photo + "\"}"
                           : R"({"type":"summary","media_type":"image","image":")" + base() +
                                 "/media/" + p.id + (p.kind == "swf" ? ".swf" : ".png") + "\"}";
    list += (list.empty() ? "" : ",") + std::string(R"({"identity":")") + p.id + R"(","homeId":")" +
            (p.homeID.empty() ? home : p.homeID) + R"(","title":")" + p.title +
            R"(","createdDate":)" + std::to_string(p.createdAt) + R"(,"summaryModel":)" + summary +
            "}";
  }
  return R"({"lastdate":1,"postList":[)" + list + "]}";
}

// The name picks the behaviour, in this order: the hook runs, a stall wins over everything else,
// then bytes set with setMedia, then the name's prefix, and last a plain body that repeats the
// name.
void FakeService::answerMedia(const std::string& name, httplib::Response& res) {
  std::function<void(const std::string&)> hook;
  bool stall = name.starts_with("stall");
  bool firstTime = false;
  std::optional<std::string> given;
  {
    std::lock_guard lock(mutex_);
    if (auto it = media_.find(name); it != media_.end()) given = it->second;
    // Looked up before the name is recorded, so that "flaky" fails with 503 on its first request
    // only.
    firstTime = std::find(mediaSeen_.begin(), mediaSeen_.end(), name) == mediaSeen_.end();
    mediaSeen_.push_back(name);
    hook = onMedia_;
    stall = stall || stallAll_;
  }
  if (hook) hook(name);
  if (stall) {
    stalled_.pass();
    return;
  }
  if (given) return res.set_content(*given, "application/octet-stream");
  if (name.starts_with("part")) {
    // Promises 1000 bytes, sends 5, then waits at the gate; returning false ends the transfer
    // unfinished.
    res.set_content_provider(1000, "image/png",
                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write("bytes", 5);
                               stalled_.pass();
                               return false;
                             });
    return;
  }
  if (name.starts_with("cut")) return cutShort(res, "0123456789", "image/png");
  if (name.starts_with("flaky") && firstTime) {
    res.status = 503;
    return res.set_content("busy", "text/plain");
  }
  // "http404-a.png" answers 404: the digits stand at 4 to 6, and the size check comes first so
  // that name[7] exists.
  if (name.size() > 7 && name.starts_with("http") && name[7] == '-') {
    res.status = std::stoi(name.substr(4, 3));
    return res.set_content("no such photo", "text/plain");
  }
  if (name.starts_with("kb")) {
    // stoul stops at the first non-digit, so "kb64.png" gives 64 * 1024 = 65536 bytes.
    return res.set_content(std::string(std::stoul(name.substr(2)) * 1024, 'x'), "image/png");
  }
  res.set_content("bytes of " + name, "image/png");
}

void FakeService::setHalfThenHold(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  halfThenHold_[name] = std::move(bytes);
}

std::vector<std::string> FakeService::rangesSeen() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

bool FakeService::answerHalfThenHold(const std::string& name, const httplib::Request& req,
                                     httplib::Response& res) {
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    auto found = halfThenHold_.find(name);
    if (found == halfThenHold_.end()) return false;
    bytes = found->second;
    mediaSeen_.push_back(name);
  }
  // The tag is the same on the broken and the resumed answer, so a client can tell that both
  // belong to the same body.
  res.set_header("ETag", "\"" + std::to_string(bytes.size()) + "\"");
  // The server's library answers a range of a body given whole.
  if (req.has_header("Range")) {
    res.set_content(bytes, "video/mp4");
    return true;
  }
  const std::size_t length = bytes.size();
  // The full length is announced but only half is sent, 5 bytes of 11. The half is captured by
  // value because the provider runs after this function has returned.
  res.set_content_provider(length, "video/mp4",
                           [this, half = bytes.substr(0, length / 2)](
                               std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0) return sink.write(half.data(), half.size());
                             stalled_.pass();
                             return false;
                           });
  return true;
}

std::vector<std::string> FakeService::cookiesFor(const std::string& home) const {
  std::lock_guard lock(mutex_);
  auto found = cookies_.find(home);
  return found == cookies_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> FakeService::mediaSeen() const {
  std::lock_guard lock(mutex_);
  return mediaSeen_;
}

}  // namespace tovrin::test
