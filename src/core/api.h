#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cookie_scope.h"
#include "model.h"
#include "pacer.h"
#include "result.h"
#include "settings.h"
#include "stop_token.h"

namespace tovrin {

// The listing reads no further once this many posts have been listed: a home of real people is
// a few thousand posts, while a service that hands out a new cursor on every page would
// otherwise be paged forever, and every post it listed kept in memory. At this bound the
// kept posts take well under 256 MiB.
inline constexpr std::size_t kMaxListedPosts = 100000;

// The posts kept so far and, when the listing failed, why. An error after pages were read
// (`pagesRead` > 0) is a later page that could not be had or read as a list: the posts kept
// before it stand. The first page's error, and a stop, keep no posts.
struct PostListResult {
  std::vector<Post> posts;
  std::optional<Error> error;
  // The status of an answer other than 200 that ended the listing (0: none did), and how many
  // pages had been read before it or before a page that could not be read.
  long endStatus = 0;
  std::size_t pagesRead = 0;
  // The listing stopped at kMaxListedPosts with more pages to come.
  bool reachedLimit = false;
};

// Hears of the post list as the pager reads it: every page, on a thread of the pager's own,
// one page after another in list order. The pager reads at most one page ahead of a listener
// that is still busy with the page before, so a slow listener (one writing to a slow pipe)
// slows the listing rather than letting pages pile up in memory.
class ListingObserver {
 public:
  virtual ~ListingObserver() = default;
  // Every post of one page, as listed: media or not.
  virtual void pageListed(std::vector<Post> page) = 0;
};

// Client of the home-page service for one home.
class ServiceClient {
 public:
  explicit ServiceClient(std::string homeID, ServiceSettings settings = defaultServiceSettings());

  // Null: nobody listens.
  void setListingObserver(ListingObserver* observer) { listing_ = observer; }
  // Whether listPosts() keeps the posts it hands its observer in its result too. A caller that
  // keeps them as they come turns that off, so that a long list is not held twice.
  void setKeepListedPosts(bool keep) { keepListedPosts_ = keep; }
  void setCookie(std::string cookie) { cookie_ = std::move(cookie); }
  void setStopToken(StopToken stop) { stop_ = std::move(stop); }

  // Pages through the home's post list from the given cursor, keeping the photo and video
  // posts in the order the service lists them, up to kMaxListedPosts posts listed.
  PostListResult listPosts(std::string lastID, std::int64_t lastDate,
                           std::vector<Post> postList) const;

  const std::string& homeID() const { return homeID_; }
  const std::string& cookie() const { return cookie_; }
  const ServiceSettings& settings() const { return settings_; }
  const StopToken& stopToken() const { return stop_; }
  // The hosts that may receive the cookie: the service's own.
  const CookieScope& cookieScope() const { return scope_; }
  // The pace of every request this client sends, shared by all who send through it.
  RequestPacer& pacer() const { return *pacer_; }

  // Makes one request with `send` once the pace lets it go, and tells the pace what the service
  // answered. Every request to the service goes through here: list pages, detail pages, media.
  template <class Send>
  auto paced(Send send) const -> decltype(send()) {
    auto turn = pacer_->acquire(stop_);
    if (!turn) return turn.error();
    auto outcome = send();
    if (outcome) {
      pacer_->answered(retry_detail::headOf(outcome.value()), turn.value(),
                       RequestPacer::Clock::now(), std::chrono::system_clock::now());
    }
    return outcome;
  }

 private:
  std::string homeID_;
  std::string cookie_;
  ListingObserver* listing_ = nullptr;
  bool keepListedPosts_ = true;
  ServiceSettings settings_;
  CookieScope scope_;
  StopToken stop_;
  std::unique_ptr<RequestPacer> pacer_;
};

// The Cookie header that carries the login: the bare name when there is none.
std::string serviceCookie(const std::string& cookie);

}  // namespace tovrin
