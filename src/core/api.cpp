#include "api.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "blocking_queue.h"
#include "http.h"
#include "retry.h"
#include "url.h"

namespace tovrin {
namespace {

// A page body larger than this is not a post list (real pages are tens of KiB); without a cap
// a hostile or broken service (or a compression bomb) could exhaust memory. The cap bounds what
// one page costs: its text, its posts (their fields and their records, each no longer than the
// text), their JSON lines (up to six
// times as long: "<" is written as \u003c) and the copies of the kept posts, for up to three
// pages at once (one printing, one waiting, one being read). At 8 MiB the worst page measured,
// one title of 8 MiB of "<", peaks at about 110 MiB, and three of them in a row at about 150.
constexpr std::size_t kMaxPageBytes = 8u << 20;

// Holds the body of a 200 page; the HTTP layer hands over no other.
class PageBody final : public http::BodySink {
 public:
  Status begin(const http::ResponseHead&) override { return {}; }
  Status write(std::string_view bytes) override {
    if (bytes.size() > kMaxPageBytes - text.size()) {
      return Error{ErrorKind::tooLarge,
                   "the page is larger than " + std::to_string(kMaxPageBytes) + " bytes"};
    }
    text.append(bytes);
    return {};
  }

  std::string text;
};

// Hands each page to the listing's observer on a thread of its own, in the order the pages
// were read, so that whatever the observer does with one page (writing its JSON lines) overlaps
// fetching the next. At most one page waits while the observer has another. Destroying the
// relay waits until every page handed over has been seen.
class PageRelay {
 public:
  explicit PageRelay(ListingObserver* observer) : observer_(observer) {
    if (observer_) thread_ = JThread([this] { run(); });
  }
  ~PageRelay() { pages_.close(); }
  PageRelay(const PageRelay&) = delete;
  PageRelay& operator=(const PageRelay&) = delete;

  void relay(std::vector<Post> page) {
    if (observer_) (void)pages_.push(std::move(page));
  }

 private:
  void run() {
    while (std::optional<std::vector<Post>> page = pages_.pop()) {
      observer_->pageListed(std::move(*page));
    }
  }

  ListingObserver* const observer_;
  BlockingQueue<std::vector<Post>> pages_{1};
  JThread thread_;  // last: joined first, while the members above are still alive
};

}  // namespace

ServiceClient::ServiceClient(std::string homeID, ServiceSettings settings)
    : homeID_(std::move(homeID)),
      settings_(std::move(settings)),
      scope_(settings_.base),
      pacer_(std::make_unique<RequestPacer>(settings_.rate, settings_.retry)) {}

std::string serviceCookie(const std::string& cookie) {
  return "cookieinfouser=" + cookie;
}

PostListResult ServiceClient::listPosts(std::string lastID, std::int64_t lastDate,
                                        std::vector<Post> postList) const {
  const http::Client client(settings_.http);
  PageRelay relay(listing_);
  // Cursors already asked for. A service that hands one back again would page forever (a
  // last post with an empty ID restarts the list), so a repeat ends the listing.
  std::set<std::pair<std::string, std::int64_t>> seen;
  std::size_t pagesRead = 0;
  std::size_t listed = 0;

  for (;;) {
    auto cursor = lastID.empty() ? std::pair<std::string, std::int64_t>{"", 0}
                                 : std::pair<std::string, std::int64_t>{lastID, lastDate};
    if (!seen.insert(cursor).second) return {std::move(postList), std::nullopt};

    // The IDs are data: escaped, no home ID or cursor can add a parameter or change the path.
    const std::string homeSegment = escapePathSegment(homeID_);
    std::string url = settings_.base + "/home/" + homeSegment +
                      "/posts?listsize=30&homeId=" + escapeQueryValue(homeID_);
    if (!lastID.empty()) {
      url += "&lastid=" + escapeQueryValue(lastID) + "&lastdate=" + std::to_string(lastDate);
    }
    http::Request request;
    request.url = std::move(url);
    request.headers = {
        {"Accept", "application/json"},
        {"Referer", settings_.base + "/home/new/" + homeSegment},
    };
    request.cookie = serviceCookie(cookie_);
    request.cookieScope = &scope_;
    request.stop = stop_;
    request.onlyOkBody = true;
    request.timeout = settings_.pageTimeout;

    PageBody body;
    auto head = withRetries(settings_.retry, stop_, [&](int) {
      body = PageBody();  // nothing of a page that broke off is kept
      return paced([&] { return client.fetch(request, body); });
    });
    // A page that broke off (after the retries) or was over the cap ends the listing with its
    // error and the posts kept so far, as one that cannot be decoded does. `pagesRead` tells the
    // caller which it was: after a later page those posts are saved, while the first page's
    // failure is the listing's, and the caller keeps none. A stop keeps nothing.
    if (!head && head.error().kind == ErrorKind::stopped) return {{}, head.error()};
    if (!head) return {std::move(postList), head.error(), 0, pagesRead};
    if (head->status != 200) return {std::move(postList), std::nullopt, head->status, pagesRead};

    auto page = decodePostsResponse(body.text);
    std::string().swap(body.text);  // free the text before waiting for the relay
    if (!page) return {std::move(postList), page.error(), 0, pagesRead};
    auto& posts = page->posts;
    if (posts.empty()) return {std::move(postList), std::nullopt};

    // A page that goes past the bound is kept up to it, and the listing ends there.
    const bool reachedLimit = posts.size() > kMaxListedPosts - listed;
    if (reachedLimit) posts.resize(kMaxListedPosts - listed);
    listed += posts.size();
    for (auto& post : posts) {
      if (!keepListedPosts_ || (!post.hasPhoto() && !post.hasVideo())) continue;
      // The record goes to the listing's observer with the page; the download needs none.
      std::string record = std::move(post.record);
      postList.push_back(post);
      post.record = std::move(record);
    }
    if (reachedLimit) {
      if (!posts.empty()) relay.relay(std::move(posts));
      PostListResult result{std::move(postList), std::nullopt, 0, pagesRead + 1};
      result.reachedLimit = true;
      return result;
    }
    ++pagesRead;
    lastID = posts.back().id;
    lastDate = page->lastDate;
    relay.relay(std::move(posts));
  }
}

}  // namespace tovrin
