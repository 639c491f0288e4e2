#pragma once

// A loopback stand-in for the home-page service: a page of posts per home, their media, and
// what it was asked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/test_server.h"

namespace tovrin::test {

struct FakePost {
  std::string id;
  std::string kind = "photo";  // "photo", "video", "text" or "swf"
  std::string title{};         // as JSON string content, escapes included
  std::int64_t createdAt = 0;  // milliseconds since 1970
  std::string photo{};         // the photo's name under /media/, when not the ID's
  std::string homeID{};        // the post's own home ID, when not that of the home listed
};

// Homes with one page of posts each (or the pages set with setPages); the page after the last
// is empty, and a home without posts is answered 404. A photo is at /media/ID.png (a Flash
// post's at /media/ID.swf), a video's address is on its layer page at /media/ID.mp4, but the
// layer page of a video whose ID begins with "bad" has none. The media of a post whose ID
// begins with "stall" never arrives: its request is held at stalled() until that opens or the
// service goes away. That of a post whose ID begins with "part" stops after its first bytes,
// held the same way. That of one whose ID begins with "cut" promises more than it sends. One
// whose ID begins with "http" and three digits ("http500-a") is answered with that status; one
// whose ID begins with "kb" and a number ("kb64-a") is that many KiB long. One whose ID begins
// with "flaky" is answered 503 the first time it is asked for, and as any photo after that.
class FakeService {
 public:
  FakeService();
  // Homes of photo posts.
  explicit FakeService(const std::map<std::string, std::vector<std::string>>& photoPosts);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string base() const { return server_.base(); }
  void setPosts(const std::string& home, std::vector<FakePost> posts);
  // Several pages; the request for page `failing` (from 0), when given, is answered `status`,
  // with `body` when given (as HTML when it starts with "<"); `status` 0 breaks the answer off
  // before its end.
  void setPages(const std::string& home, std::vector<std::vector<FakePost>> pages,
                std::optional<std::size_t> failing = {}, int status = 200,
                std::optional<std::string> body = {});
  // Answered as an HTML page instead of every list, when set.
  void setListBody(std::optional<std::string> body);
  // Holds every media request at stalled(), not only those of "stall" posts.
  void stallAllMedia();
  // The bytes of the medium named `name` ("ID.png", "ID.mp4"), in place of the made-up ones.
  void setMedia(const std::string& name, std::string bytes);
  // The medium named `name` is `bytes`, with an ETag, and a request for a range of it gets that
  // range (206). Asked for whole, it sends the first half and then holds at stalled(), as a
  // transfer cut off in its midst.
  void setHalfThenHold(const std::string& name, std::string bytes);
  // The Range header of every media request ("" for none), in order of arrival.
  std::vector<std::string> rangesSeen() const;
  // Runs first on every media request, on the server's worker: to count or hold them.
  void onMedia(std::function<void(const std::string& name)> hook);
  // Runs first on every list request, with the page it asks for (from 0), on the server's
  // worker: to hold one.
  void onPage(std::function<void(std::size_t page)> hook);
  Gate& stalled() { return stalled_; }

  // The Cookie header of every list request for `home`, in order.
  std::vector<std::string> cookiesFor(const std::string& home) const;
  // The names of the media asked for, held ones included, in order of arrival.
  std::vector<std::string> mediaSeen() const;
  std::size_t mediaRequests() const { return mediaSeen().size(); }

 private:
  // Page `page` of the home's list, or the empty one after the last.
  std::string listBody(const std::string& home, std::size_t page) const;
  // The page a request asks for: the one after the page whose last post is `lastID`.
  std::size_t pageAfter(const std::string& home, const std::string& lastID) const;
  void answerMedia(const std::string& name, httplib::Response& res);
  // A medium of setHalfThenHold; false when `name` is none.
  bool answerHalfThenHold(const std::string& name, const httplib::Request& req,
                          httplib::Response& res);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::vector<FakePost>>> pages_;
  struct FailingPage {
    std::size_t page = 0;
    int status = 200;
    std::optional<std::string> body;
  };
  std::map<std::string, FailingPage> failingPage_;
  std::optional<std::string> listBody_;
  bool stallAll_ = false;
  std::function<void(const std::string& name)> onMedia_;
  std::function<void(std::size_t page)> onPage_;
  std::map<std::string, std::string> media_;
  std::map<std::string, std::string> halfThenHold_;
  std::vector<std::string> ranges_;
  std::map<std::string, std::vector<std::string>> cookies_;
  std::vector<std::string> mediaSeen_;
  Gate stalled_;
  TestServer server_;  // last: stops first
};

}  // namespace tovrin::test
