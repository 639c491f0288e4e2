/*
 * Turns events and page views into form-encoded bodies and hands them to a ReportQueue, whose
 * sender threads call back into post() to deliver them over HTTP. The event methods and
 * queuePageView() differ in the form they build and in the flags they give queue(), while
 * pageView() goes to the queue directly and waits for its outcome. With an empty endpoint, both
 * routes report success without touching the queue. ReportSwitch stands in front of another
 * Analytics and reads its flag anew for each report.
 */
#include "analytics/analytics.h"

#include <map>
#include <utility>

#include "core/url.h"
#include "version.h"

namespace tovrin::analytics {
namespace {

// Keys sorted by byte value, which std::map<std::string> gives us.
using Form = std::map<std::string, std::string>;

// The order of the braces at the call does not survive: {"v", "1"}, {"t", "event"} comes out as
// "t=event&v=1".
std::string encode(const Form& form) {
  std::string out;
  for (const auto& [key, value] : form) {
    if (!out.empty()) out += '&';
    out += escapeFormValue(key);
    out += '=';
    out += escapeFormValue(value);
  }
  return out;
}

// The collector's answer is never looked at; dropping it as it arrives keeps a misbehaving
// endpoint from filling memory.
class DiscardSink final : public http::BodySink {
 public:
  Status begin(const http::ResponseHead&) override { return {}; }
  Status write(std::string_view) override { return {}; }
};

}  // namespace

Settings defaultSettings() {
  Settings s;
  s.endpoint = TOVRIN_ANALYTICS_ENDPOINT;
  s.docHost = TOVRIN_ANALYTICS_DOC_HOST;
  s.trackingID = TOVRIN_TRACKING_ID;
  return s;
}

// The queue starts its sender threads while it is constructed, and the default sender reads this
// object, so every other member has to be set by then. The capacity comes from settings_ because
// the parameter has been moved from.
AnalyticsImpl::AnalyticsImpl(std::string agent, std::string clientID, Settings settings,
                             ReportQueue::Send send)
    : trackingID(settings.trackingID),
      userAgent(std::move(agent)),
      userID(std::move(clientID)),
      settings_(std::move(settings)),
      queue_(
          send ? std::move(send)
               : [this](const std::string& form,
                        StopToken stop) { return post(form, std::move(stop)); },
          settings_.queueCapacity) {}

std::string AnalyticsImpl::eventForm(const std::string& ec, const std::string& ea,
                                     const std::string& el) const {
  return encode({{"v", "1"},
                 {"t", "event"},
                 {"tid", trackingID},
                 {"cid", userID},
                 {"ec", ec},
                 {"ea", ea},
                 {"el", el}});
}

// A report that is refused counts as dropped. `last` closes the queue only if the report gets in:
// a last event dropped because the queue is full leaves it open.
Status AnalyticsImpl::queue(std::string form, bool last, Order order) {
  if (settings_.endpoint.empty()) return {};  // a build without an endpoint reports nothing
  if (!queue_.push(std::move(form), last, order)) {
    return Error{ErrorKind::tooLarge, "report dropped: the queue is full or closed"};
  }
  return {};
}

Status AnalyticsImpl::event(const std::string& ec, const std::string& ea, const std::string& el) {
  return queue(eventForm(ec, ea, el), false, Order::inTurn);
}

Status AnalyticsImpl::eventAlongside(const std::string& ec, const std::string& ea,
                                     const std::string& el) {
  return queue(eventForm(ec, ea, el), false, Order::alongside);
}

Status AnalyticsImpl::lastEvent(const std::string& ec, const std::string& ea,
                                const std::string& el) {
  return queue(eventForm(ec, ea, el), true, Order::inTurn);
}

std::string AnalyticsImpl::pageViewForm() const {
  return encode({{"v", "1"},
                 {"t", "pageview"},
                 {"tid", trackingID},
                 {"cid", userID},
                 {"dh", settings_.docHost},
                 {"dp", "/tovrin"},
                 {"dt", version::kPageTitle}});
}

// The limit covers the wait behind earlier reports too: if those take 2 s of a 5 s limit, 3 s are
// left for this one. After a timeout the page view stays queued and may still go out.
Status AnalyticsImpl::pageView() {
  if (settings_.endpoint.empty()) return {};
  return queue_.send(pageViewForm(), std::chrono::steady_clock::now() + settings_.limit);
}

Status AnalyticsImpl::queuePageView() {
  return queue(pageViewForm(), false, Order::inTurn);
}

// True means that each queued report was tried, even if its delivery failed. Reports made
// afterwards are refused.
bool AnalyticsImpl::finish(std::chrono::steady_clock::time_point deadline) {
  return queue_.finish(deadline);
}

// Several senders may run this at once, so it only reads members and keeps its request, client and
// sink local.
Status AnalyticsImpl::post(const std::string& form, StopToken stop) const {
  http::Request request;
  request.method = "POST";
  request.url = settings_.endpoint;
  request.body = form;
  request.userAgent = userAgent;
  request.followRedirects = false;
  request.timeout = settings_.limit;
  // finish() requests a stop and then joins the senders, so it cannot return before this call
  // does.
  request.stop = std::move(stop);

  const http::Client client(settings_.http);
  DiscardSink sink;
  auto head = client.fetch(request, sink);
  if (!head) return head.error();
  return {};
}

// A report dropped here returns success, so the caller cannot tell it from one that was queued.
Status ReportSwitch::event(const std::string& ec, const std::string& ea, const std::string& el) {
  return on() ? to_.event(ec, ea, el) : Status{};
}

Status ReportSwitch::eventAlongside(const std::string& ec, const std::string& ea,
                                    const std::string& el) {
  return on() ? to_.eventAlongside(ec, ea, el) : Status{};
}

Status ReportSwitch::lastEvent(const std::string& ec, const std::string& ea,
                               const std::string& el) {
  return on() ? to_.lastEvent(ec, ea, el) : Status{};
}

Status ReportSwitch::pageView() {
  return on() ? to_.pageView() : Status{};
}

Status ReportSwitch::queuePageView() {
  return on() ? to_.queuePageView() : Status{};
}

bool ReportSwitch::finish(std::chrono::steady_clock::time_point deadline) {
  return to_.finish(deadline);
}

// Passes no `send`, so reports go out through post().
std::unique_ptr<AnalyticsImpl> makeReporter(std::string userAgent, std::string userID,
                                            Settings settings) {
  return std::make_unique<AnalyticsImpl>(std::move(userAgent), std::move(userID),
                                         std::move(settings));
}

}  // namespace tovrin::analytics
