#include "core/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/stop_token.h"
#include "support/gate.h"
#include "support/refusing_port.h"
#include "support/sample_post.h"
#include "support/test_server.h"

namespace tovrin {
namespace {

// One answer of the scripted service.
struct Answer {
  int status = 200;
  std::string body{};
  std::string type = "application/json";
  bool cut = false;   // promises more bytes than it sends, then closes the connection
  bool hold = false;  // sent only once the test ends (or a minute has passed)
};

Post post(std::string id, std::string type, std::string mediaType, std::string image = "") {
  return test::samplePost(std::move(id), std::move(type), std::move(mediaType), std::move(image));
}
Post photo(std::string id) {
  return post(std::move(id), "summary", "image", "http://m/a.jpg");
}
Post video(std::string id) {
  return post(std::move(id), "media", "video/nate");
}
Post plain(std::string id) {
  return post(std::move(id), "summary", "text");
}

// A page as the service writes it; the writer of the diagnostic line uses the same keys.
Answer page(const std::vector<Post>& posts, std::int64_t lastDate) {
  std::string body = R"({"postList":[)";
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (i) body += ',';
    body += encodePost(posts[i]);
  }
  body += R"(],"searchType":"all","totalCount":999,"lastdate":)" + std::to_string(lastDate) + "}";
  return {200, body};
}
Answer emptyPage() {
  return page({}, 0);
}

std::vector<std::string> ids(const std::vector<Post>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts) out.push_back(p.id);
  return out;
}

std::vector<std::vector<std::string>> idsOfPages(const std::vector<std::vector<Post>>& pages) {
  std::vector<std::vector<std::string>> out;
  for (const auto& p : pages) out.push_back(ids(p));
  return out;
}

// The pages as the listing hands them over, from the relay's thread.
class RecordingListing final : public ListingObserver {
 public:
  void pageListed(std::vector<Post> page) override {
    std::lock_guard lock(mutex_);
    pages_.push_back(std::move(page));
  }
  std::vector<std::vector<Post>> pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<Post>> pages_;
};

struct Seen {
  std::string target;  // path and query as sent, escapes kept
  httplib::Headers headers;
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// A service whose post list answers the n-th request (from 0) with script(n).
class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get(
        R"(/home/.+/posts)", [this](const httplib::Request& req, httplib::Response& res) {
          Answer a;
          {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.target, req.headers});
            a = script_(static_cast<int>(seen_.size()) - 1);
          }
          requested_.notify_all();
          if (a.hold) {
            std::unique_lock lock(mutex_);
            requested_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
          }
          res.status = a.status;
          if (a.cut) return test::cutShort(res, a.body, a.type.c_str());
          res.set_content(a.body, a.type.c_str());
        });
    server_.start();
    settings_.base = server_.base();
  }
  void TearDown() override { release(); }

  // Lets held answers go.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    requested_.notify_all();
  }

  // Lists from the first page, keeping the pages handed to the observer.
  PostListResult list(const std::string& homeID = "h", const std::string& cookie = "") {
    ServiceClient api(homeID, settings_);
    api.setCookie(cookie);
    RecordingListing listing;
    api.setListingObserver(&listing);
    auto result = api.listPosts("", 0, {});
    pages_ = listing.pages();
    return result;
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Whether the service has been asked `count` times before the deadline.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return requested_.wait_for(lock, deadline, [&] { return seen_.size() >= count; });
  }
  void script(std::function<Answer(int)> fn) {
    std::lock_guard lock(mutex_);
    seen_.clear();
    script_ = std::move(fn);
  }

  test::TestServer server_;
  ServiceSettings settings_;
  std::mutex mutex_;
  std::condition_variable requested_;
  std::vector<Seen> seen_;
  bool released_ = false;
  std::function<Answer(int)> script_ = [](int) { return emptyPage(); };
  std::vector<std::vector<Post>> pages_;
};

TEST_F(PagerTest, FirstRequestAddressAndHeaders) {
  struct Case {
    std::string homeID;
    std::string cookie;
    std::string target;
    std::string cookieHeader;
  } cases[] = {
      {"h1", "", "/home/h1/posts?listsize=30&homeId=h1", "cookieinfouser="},
      {"h1", "C", "/home/h1/posts?listsize=30&homeId=h1", "cookieinfouser=C"},
      {"Az09-_.~", "C", "/home/Az09-_.~/posts?listsize=30&homeId=Az09-_.~", "cookieinfouser=C"},
      // The home ID is data: it adds no parameter, climbs no folder, starts no fragment.
      {"a b", "C", "/home/a%20b/posts?listsize=30&homeId=a%20b", "cookieinfouser=C"},
      {"demo&homeId=big", "",
       "/home/demo%26homeId%3Dbig/posts?listsize=30&homeId=demo%26homeId%3Dbig", "cookieinfouser="},
      {"../demo", "", "/home/..%2Fdemo/posts?listsize=30&homeId=..%2Fdemo", "cookieinfouser="},
      {"..", "", "/home/%2E%2E/posts?listsize=30&homeId=..", "cookieinfouser="},
      {"a#b", "", "/home/a%23b/posts?listsize=30&homeId=a%23b", "cookieinfouser="},
      {"50%", "", "/home/50%25/posts?listsize=30&homeId=50%25", "cookieinfouser="},
      {"홈", "", "/home/%ED%99%88/posts?listsize=30&homeId=%ED%99%88", "cookieinfouser="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    script([](int) { return emptyPage(); });
    auto result = list(c.homeID, c.cookie);
    EXPECT_FALSE(result.error) << result.error->message;
    EXPECT_TRUE(result.posts.empty());
    auto requests = seen();
    ASSERT_EQ(requests.size(), 1u) << c.homeID;
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // The server hands over the Referer with its escapes decoded.
    EXPECT_EQ(requests[0].header("Referer"), server_.base() + "/home/new/" + c.homeID);
    EXPECT_EQ(requests[0].header("Cookie"), c.cookieHeader);
  }
}

TEST_F(PagerTest, NextPageCarriesTheLastPostAndThePageDate) {
  std::vector<Post> first;
  for (int i = 1; i <= 30; ++i) first.push_back(plain("p" + std::to_string(i)));
  script([&](int n) { return n == 0 ? page(first, 1561971903123) : emptyPage(); });

  auto result = list();
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.posts.empty());
  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target,
            "/home/h/posts?listsize=30&homeId=h&lastid=p30&lastdate=1561971903123");
  EXPECT_EQ(requests[1].header("Cookie"), "cookieinfouser=");
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_EQ(pages_[0].size(), 30u);
}

TEST_F(PagerTest, TheCursorIsOneQueryValue) {
  script([](int n) { return n == 0 ? page({plain("p&lastdate=1#x y")}, 7) : emptyPage(); });
  auto result = list();
  EXPECT_FALSE(result.error);
  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target,
            "/home/h/posts?listsize=30&homeId=h&lastid=p%26lastdate%3D1%23x%20y&lastdate=7");
}

TEST_F(PagerTest, EveryListedPageReachesTheObserverAndOnlyMediaAreKept) {
  std::vector<Post> pages[] = {{photo("a1"), plain("a2"), video("a3")}, {plain("b1"), photo("b2")}};
  script([&](int n) { return n < 2 ? page(pages[n], 100 + n) : emptyPage(); });

  auto result = list();
  EXPECT_FALSE(result.error);
  EXPECT_EQ(ids(result.posts), (std::vector<std::string>{"a1", "a3", "b2"}));
  using Ids = std::vector<std::vector<std::string>>;
  EXPECT_EQ(idsOfPages(pages_), (Ids{{"a1", "a2", "a3"}, {"b1", "b2"}}));
  ASSERT_EQ(pages_.size(), 2u);
  EXPECT_EQ(pages_[0][0].title, "t<a1>");
  EXPECT_EQ(pages_[0][2].summary.mediaType, "video/nate");
  EXPECT_EQ(pages_[1][1].summary.image, "http://m/a.jpg");
  EXPECT_EQ(seen().size(), 3u);
}

TEST_F(PagerTest, HowAListingEnds) {
  // A body that decodes to an empty page once its padding is ignored: only the size cap (8 MiB)
  // can turn it into a failure.
  const std::string huge = R"({"postList":[]})" + std::string((8u << 20) + 1, ' ');
  struct Case {
    const char* name;
    Answer second;
    std::vector<std::string> kept;
    bool error;
  } cases[] = {
      {"empty page", emptyPage(), {"k1"}, false},
      {"403", {403, R"({"postList":[{"identity":"x"}]})"}, {"k1"}, false},
      {"404 larger than a page may be", {404, huge}, {"k1"}, false},
      {"HTML", {200, "<html><body>busy</body></html>", "text/html"}, {"k1"}, true},
      {"page over the cap", {200, huge}, {"k1"}, true},
      {"connection cut mid-body",
       {200, R"({"postList":[)", "application/json", true},
       {"k1"},
       true},
  };
  for (const auto& c : cases) {
    script([&](int n) { return n == 0 ? page({photo("k1"), plain("k2")}, 7) : c.second; });
    auto result = list();
    EXPECT_EQ(ids(result.posts), c.kept) << c.name;
    EXPECT_EQ(result.error.has_value(), c.error) << c.name;
    EXPECT_EQ(seen().size(), 2u) << c.name;
  }
}

TEST_F(PagerTest, APageThatFailsInAWayThatMayPassIsAskedForAgain) {
  struct Case {
    const char* name;
    int retries;
    std::function<Answer(int)> script;
    std::vector<std::string> kept;
    long endStatus;
    std::size_t requests;
  } cases[] = {
      {"the first page 503, then read",
       2,
       [](int n) { return n == 0   ? Answer{503}
                          : n == 1 ? page({photo("a")}, 5)
                                   : emptyPage(); },
       {"a"},
       0,
       3},
      {"a later page 500 and 429, then read",
       2,
       [](int n) {
         return n == 0   ? page({photo("a")}, 5)
                : n == 1 ? Answer{500}
                : n == 2 ? Answer{429}
                : n == 3 ? page({photo("b")}, 4)
                         : emptyPage();
       },
       {"a", "b"},
       0,
       5},
      // Nothing of the page that broke off may be read with the whole one.
      {"cut mid-body, then read",
       1,
       [](int n) {
         return n == 0   ? Answer{200, R"({"postList":[)", "application/json", true}
                : n == 1 ? page({photo("a")}, 5)
                         : emptyPage();
       },
       {"a"},
       0,
       3},
      {"retries spent", 1, [](int) { return Answer{503}; }, {}, 503, 2},
      {"without retries a 503 ends the list",
       0,
       [](int n) { return n == 0 ? Answer{503} : page({photo("a")}, 5); },
       {},
       503,
       1},
      {"404 is never asked for again",
       3,
       [](int n) { return n == 0   ? page({photo("a")}, 5)
                          : n == 1 ? Answer{404}
                                   : emptyPage(); },
       {"a"},
       404,
       2},
  };
  for (const auto& c : cases) {
    settings_.retry.retries = c.retries;
    settings_.retry.baseDelay = std::chrono::milliseconds(1);
    script(c.script);
    auto result = list();
    EXPECT_FALSE(result.error) << c.name << ": " << result.error->message;
    EXPECT_EQ(ids(result.posts), c.kept) << c.name;
    EXPECT_EQ(result.endStatus, c.endStatus) << c.name;
    EXPECT_EQ(seen().size(), c.requests) << c.name;
  }
}

TEST_F(PagerTest, AServiceThatCannotBeReachedGivesAnErrorAndNoPosts) {
  test::RefusingPort closed;
  settings_.base = closed.base();
  auto result = list();
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->message.find(settings_.base), std::string::npos) << result.error->message;
  EXPECT_TRUE(result.posts.empty());
}

TEST_F(PagerTest, ARepeatedCursorEndsTheListing) {
  struct Case {
    const char* name;
    std::function<Answer(int)> script;
    std::vector<std::string> kept;
    std::size_t requests;
  } cases[] = {
      // The second request asks for the cursor that the same page hands out again.
      {"same page forever",
       [](int) {
         return page({photo("s1"), plain("s2")}, 5);
       },
       {"s1", "s1"},
       2},
      // An empty last ID would ask for the first page again.
      {"last post without an ID",
       [](int) {
         return page({video("v1"), plain("")}, 5);
       },
       {"v1"},
       1},
      {"two pages in a circle",
       [](int n) { return page({photo(n % 2 ? "b" : "a")}, 5); },
       {"a", "b", "a"},
       3},
  };
  for (const auto& c : cases) {
    script(c.script);
    auto result = list();
    EXPECT_FALSE(result.error) << c.name;
    EXPECT_EQ(ids(result.posts), c.kept) << c.name;
    EXPECT_EQ(seen().size(), c.requests) << c.name;
  }
}

// A service that hands out a new cursor on every page, forever: the listing stops at its bound,
// with the posts up to it kept (media only) and handed over.
TEST_F(PagerTest, AListingThatNeverEndsStopsAtItsBound) {
  struct Case {
    const char* name;
    std::size_t perPage;
    Post (*make)(std::string id);
    std::size_t kept;
    std::size_t requests;
    const char* lastKept;
  } cases[] = {
      {"pages that reach the bound exactly", 5000, photo, kMaxListedPosts, 21, "19-4999"},
      {"a page that goes past the bound", 7000, photo, kMaxListedPosts, 15, "14-1999"},
      {"posts without media", 7000, plain, 0, 15, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends by itself after 40 pages, so that a listing without the bound ends too.
    script([&c](int n) {
      if (n >= 40) return emptyPage();
      std::vector<Post> posts;
      for (std::size_t i = 0; i < c.perPage; ++i) {
        posts.push_back(c.make(std::to_string(n) + "-" + std::to_string(i)));
      }
      return page(posts, 1000 + n);
    });
    auto result = list();
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.reachedLimit);
    EXPECT_EQ(result.posts.size(), c.kept);
    EXPECT_EQ(seen().size(), c.requests);
    std::size_t handed = 0;
    for (const auto& p : pages_) handed += p.size();
    EXPECT_EQ(handed, kMaxListedPosts);
    EXPECT_EQ(result.posts.empty() ? "" : result.posts.back().id, c.lastKept);
  }
}

// The second page is never answered while the pager waits for it: only the stop can end the wait.
TEST_F(PagerTest, AStopWhileAPageIsServedEndsTheListing) {
  script([](int n) {
    if (n > 1) return emptyPage();
    Answer a = page({photo("s" + std::to_string(n))}, 7 + n);
    a.hold = n == 1;
    return a;
  });
  StopSource stop;
  ServiceClient api("h", settings_);
  api.setStopToken(stop.get_token());
  std::promise<PostListResult> listed;
  std::future<PostListResult> result = listed.get_future();
  JThread pager([&] { listed.set_value(api.listPosts("", 0, {})); });

  // (EXPECT, not ASSERT: the held page must be let go whatever happens, or the pager is never
  // joined.)
  EXPECT_TRUE(waitForRequests(2, std::chrono::seconds(20)));
  stop.request_stop();
  const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release();
  pager.join();
  EXPECT_TRUE(ended) << "the listing went on after the stop";
  PostListResult r = result.get();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ErrorKind::stopped) << r.error->message;
  EXPECT_TRUE(r.posts.empty());
  EXPECT_EQ(seen().size(), 2u);
}

// One value out of the ordinary on the second page: the page fails whole, or not at all.
TEST_F(PagerTest, AnOddSecondPage) {
  auto posts = [](std::size_t count) {
    std::vector<Post> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(plain("q" + std::to_string(i)));
    list.back() = photo("last");
    return list;
  };
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    const char* name;
    Answer second;
    std::vector<std::string> kept;
    bool error;
    std::string title = "";  // of the second page's first post, as listed
  } cases[] = {
      {"a title cut in the middle of an emoji",
       {200, R"({"postList":[{"identity":"m1","title":"cut \ud83d","summaryModel":)"
             R"({"type":"media","media_type":"video/nate"}}],"lastdate":3})"},
       {"k1", "m1"},
       false,
       "cut \xef\xbf\xbd"},
      {"deep nesting under an unknown key",
       {200, R"({"more":)" + deep +
                 R"(,"postList":[{"identity":"m1","summaryModel":)"
                 R"({"type":"media","media_type":"video/nate"}}],"lastdate":3})"},
       {"k1", "m1"},
       false},
      {"10,000 posts", page(posts(10000), 3), {"k1", "last"}, false},
      {"10,001 posts", page(posts(10001), 3), {"k1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    script([&](int n) {
      return n == 0 ? page({photo("k1"), plain("k2")}, 7) : n == 1 ? c.second : emptyPage();
    });
    auto result = list();
    EXPECT_EQ(ids(result.posts), c.kept) << c.name;
    EXPECT_EQ(result.error.has_value(), c.error) << c.name;
    EXPECT_EQ(seen().size(), c.error ? 2u : 3u) << c.name;
    if (!c.title.empty()) {
      ASSERT_EQ(pages_.size(), 2u) << c.name;
      EXPECT_EQ(pages_[1][0].title, c.title) << c.name;
    }
  }
}

// A listener that holds the relay on its first page until the test opens it: one stuck on a
// standard output that is not read.
class GateListing final : public ListingObserver {
 public:
  void pageListed(std::vector<Post> page) override {
    gate_.pass();
    std::lock_guard lock(mutex_);
    pages_.push_back(std::move(page));
  }
  bool waitForPage(std::chrono::milliseconds deadline) { return gate_.waitArrived(1, deadline); }
  void open() { gate_.open(); }
  std::vector<std::vector<Post>> pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  test::Gate gate_;
  mutable std::mutex mutex_;
  std::vector<std::vector<Post>> pages_;
};

TEST_F(PagerTest, AListenerThatCannotKeepUpHoldsThePager) {
  script([](int n) { return n < 6 ? page({photo("p" + std::to_string(n))}, n) : emptyPage(); });
  GateListing gate;
  ServiceClient api("h", settings_);
  api.setListingObserver(&gate);
  PostListResult result;
  JThread pager([&] { result = api.listPosts("", 0, {}); });

  // The listener is stuck on page 1, page 2 waits and page 3 has been read: no further page may
  // be asked for until the listener moves on.
  // (EXPECT, not ASSERT: the gate must open whatever happens, or the pager is never joined.)
  EXPECT_TRUE(gate.waitForPage(std::chrono::seconds(20)));
  EXPECT_TRUE(waitForRequests(3, std::chrono::seconds(20)));
  EXPECT_FALSE(waitForRequests(4, std::chrono::milliseconds(500))) << "the pager ran ahead";

  gate.open();
  pager.join();
  EXPECT_FALSE(result.error);
  const std::vector<std::string> all{"p0", "p1", "p2", "p3", "p4", "p5"};
  EXPECT_EQ(ids(result.posts), all);
  std::vector<std::string> listed;
  for (const auto& p : gate.pages()) listed.push_back(ids(p).at(0));
  EXPECT_EQ(listed, all);
  EXPECT_EQ(seen().size(), 7u);
}

}  // namespace
}  // namespace tovrin
