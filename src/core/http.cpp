#include "http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "text.h"
#include "transfer_engine.h"
#include "url.h"

namespace tovrin::http {
namespace {

constexpr int kMaxRedirects = 9;  // the tenth redirect answer fails the request

// The kind of a transfer that curl gave up on. The only place that reads curl's codes.
ErrorKind kindOfCurlCode(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:  // also the stall limit
      return ErrorKind::timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::stopped;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::tooLarge;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::input;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::badAnswer;
    default:
      return ErrorKind::network;
  }
}

// A request that cannot even be put together fails like one that could not be sent.
Error outOfMemory() {
  return Error{ErrorKind::network, "out of memory"};
}

// An error from the sink or a callback, placed at the request that met it.
Error within(const std::string& where, const Error& error) {
  return Error{error.kind, where + ": " + error.message, error.code};
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A handle of the engine for the length of one transfer. It goes back with the options of its
// profile, for the next request to set only its own.
class EasyHandle {
 public:
  explicit EasyHandle(const std::string& profile) : profile_(profile) {
    easy_ = engine::acquire(profile_, configured_);
  }
  ~EasyHandle() {
    if (easy_) engine::release(easy_, profile_);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  CURL* get() const { return easy_; }
  explicit operator bool() const { return easy_ != nullptr; }
  // Whether the handle holds the options of its profile already.
  bool configured() const { return configured_; }

 private:
  const std::string& profile_;
  CURL* easy_ = nullptr;
  bool configured_ = false;
};

// The options that a client's settings give every request, as one text: handles set up with the
// same ones need none of them set again.
std::string profileOf(const Settings& settings) {
  return settings.caFile + '\n' + std::to_string(settings.connectTimeout.count()) + '\n' +
         std::to_string(settings.stallTimeout.count()) + '\n' +
         std::to_string(settings.stallBytesPerSecond);
}

bool hasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The login cookie may follow a redirect only to the same host and port, or to a subdomain
// of the previous host on the same port; anything else could hand it to a stranger.
bool cookieMayFollow(const UrlParts& from, const UrlParts& to) {
  if (from.port != to.port) return false;
  if (from.host == to.host) return true;
  return to.host.size() > from.host.size() &&
         to.host.compare(to.host.size() - from.host.size(), from.host.size(), from.host) == 0 &&
         to.host[to.host.size() - from.host.size() - 1] == '.';
}

// Of a body that nobody will use (a redirect's, or an answer other than 200 to a request that
// only uses those), at most this much is read: enough for the short page a server sends with a
// refusal, so that the connection can serve the next request; anything longer, or of no stated
// length, ends the transfer as soon as the head is in. Reading it whole would let a hostile
// server stream an endless body into the void.
constexpr std::size_t kMaxUnusedBody = 16u << 10;

// State of one attempt (one address of a redirect chain).
struct Transfer {
  CURL* easy = nullptr;
  BodySink* sink = nullptr;
  const Request* request = nullptr;
  ResponseHead head;
  bool begun = false;           // the head is complete and has been judged
  bool follow = false;          // a redirect that will be followed
  bool bodyUnused = false;      // the body goes to nobody: a redirect's, or a refusal's
  bool endedOnPurpose = false;  // the transfer was cut because its body is of no use
  std::size_t received = 0;
  std::optional<Error> failure;  // why a callback aborted the transfer
};

bool isFollowedRedirect(const Transfer& t) {
  if (!t.request->followRedirects || !isRedirectStatus(t.head.status)) return false;
  auto location = findHeader(t.head.headers, "Location");
  return location && !location->empty();
}

// The head is complete: at its blank line, at the first body byte, or when the transfer ends
// without either.
Status beginBody(Transfer& t) {
  t.begun = true;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.head.status);
  t.follow = isFollowedRedirect(t);
  const bool usable = t.head.status == 200 || (t.request->partialOk && t.head.status == 206);
  t.bodyUnused = t.follow || (t.request->onlyOkBody && !usable);
  if (t.bodyUnused) return {};
  return t.sink->begin(t.head);
}

// Whether the head promises a body short enough to read and throw away.
bool promisesShortBody(const Transfer& t) {
  const auto length = findHeader(t.head.headers, "Content-Length");
  if (!length || length->empty() || length->size() > 9) return false;
  if (!std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoul(*length) <= kMaxUnusedBody;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new status line: an earlier block was interim
    t->head.headers.clear();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {  // the end of a head
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || t->begun) return line.size();  // an interim head, or trailers
    if (Status s = beginBody(*t); !s) {
      t->failure = s.error();
      return 0;
    }
    if (t->bodyUnused && !promisesShortBody(*t)) {
      t->endedOnPurpose = true;
      return 0;
    }
    return line.size();
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.push_back({std::string(text::trimSpace(line.substr(0, colon))),
                               std::string(text::trimSpace(line.substr(colon + 1)))});
  }
  return line.size();
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->begun) {
    if (Status s = beginBody(*t); !s) {
      t->failure = s.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  t->received += n;
  if (t->bodyUnused) {
    // A body that said it was short and is not (a compressed one that grows) ends here too.
    if (t->received <= kMaxUnusedBody) return n;
    t->endedOnPurpose = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->request->maxBody != 0 && t->received > t->request->maxBody) {
    t->failure = Error{ErrorKind::tooLarge, "the answer is larger than " +
                                                std::to_string(t->request->maxBody) + " bytes"};
    return CURL_WRITEFUNC_ERROR;
  }
  if (Status s = t->sink->write(std::string_view(data, n)); !s) {
    t->failure = s.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop.stop_requested()) {
    t->failure = Error{ErrorKind::stopped, "stopped"};
    return 1;
  }
  return 0;
}

bool appendTo(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

class StringSink final : public BodySink {
 public:
  Status begin(const ResponseHead&) override { return {}; }
  Status write(std::string_view bytes) override {
    body.append(bytes);
    return {};
  }
  std::string body;
};

// A header value with a line break or NUL would add headers of its own.
Status checkHeaderValues(const Request& request) {
  for (const auto& h : request.headers) {
    if (hasLineBreakOrNul(h.name) || hasLineBreakOrNul(h.value)) {
      return Error{ErrorKind::input,
                   "the " + h.name + " header holds a line break or NUL; request not sent"};
    }
  }
  if (hasLineBreakOrNul(request.userAgent)) {
    return Error{ErrorKind::input, "the user agent holds a line break or NUL; request not sent"};
  }
  if (request.cookie && hasLineBreakOrNul(*request.cookie)) {
    return Error{ErrorKind::input, "the Cookie header holds a line break or NUL; request not sent"};
  }
  return {};
}

// What changes along a redirect chain: the address, the method and body, whether the cookie
// still travels, and the Referer. Every other header is the first request's.
struct Hop {
  Request request;
  bool cookieTravels = false;
  // Once a redirect has been followed, the Referer is `referer` (none when it is empty) rather
  // than the first request's.
  bool refererReplaced = false;
  std::string referer;
};

Result<Hop> firstHop(const Request& original) {
  auto normal = normalizeUrl(original.url);
  if (!normal) return normal.error();
  Hop hop;
  hop.request = original;
  hop.request.url = std::move(normal).value();
  hop.cookieTravels = original.cookie.has_value();
  if (hop.cookieTravels && original.cookieScope) {
    auto first = urlParts(hop.request.url);
    if (!first) return first.error();
    hop.cookieTravels = original.cookieScope->admits(first->scheme, first->host);
  }
  return hop;
}

Status checkScheme(const std::string& url, const std::string& where) {
  // The address is in curl's normal form, whose scheme is in lower case, so an http(s)
  // address is known by its start; parsing it again (about 7% of the user-space work of a
  // small request) waits until a redirect needs its host and port.
  if (url.starts_with("http://") || url.starts_with("https://")) return {};
  auto parts = urlParts(url);
  if (!parts) return parts.error();
  if (parts->scheme != "http" && parts->scheme != "https") {
    return Error{ErrorKind::input,
                 where + ": unsupported protocol scheme \"" + parts->scheme + "\""};
  }
  return {};
}

// The headers of one address of the chain, and none that curl would add of its own accord: the
// program sends no header it did not choose.
Result<Slist> headersFor(const Request& original, const Hop& hop) {
  Slist headers;
  auto add = [&headers](const std::string& name, const std::string& value) {
    // "Name;" is how curl is told to send a header with an empty value.
    return appendTo(headers, value.empty() ? name + ";" : name + ": " + value);
  };
  bool added = true;
  for (const auto& h : original.headers) {
    if (hop.refererReplaced && text::lowerAscii(h.name) == "referer") continue;
    added = added && add(h.name, h.value);
  }
  if (hop.refererReplaced && !hop.referer.empty()) added = added && add("Referer", hop.referer);
  if (hop.cookieTravels) added = added && add("Cookie", *original.cookie);
  if (!findHeader(original.headers, "Accept")) added = added && appendTo(headers, "Accept:");
  if (hop.request.method == "POST") {
    added = added && appendTo(headers, "Expect:") && appendTo(headers, "Content-Type:");
  }
  if (!added) return outOfMemory();
  return headers;
}

// A request that sends a body (a report) has nothing of size to receive: curl's own buffer does.
// One that receives (a page, a medium) reads in large pieces.
bool receivesLittle(const Request& request) {
  return request.method == "POST";
}

// The options every request of a client shares, set once for a handle.
void configureProfile(CURL* h, const Settings& settings, bool little) {
  curl_easy_setopt(h, CURLOPT_SHARE, engine::sharedData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Curl counts the TLS handshake inside the connect limit, so this one limit covers both.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.stallBytesPerSecond);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stallTimeout.count()));
  // gzip is what services send; offering more (brotli, zstd) buys nothing here and makes
  // some servers spend far longer compressing than the transfer would take.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Large reads take a large body in few calls; a handle that receives little keeps curl's 16 KiB,
  // since every handle holds its buffer while it waits for its next request.
  if (!little) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
  if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
}

// The options of one request. Each is set for every request, so that none of the request
// before, on the same handle, stays behind.
void configureRequest(CURL* h, const Settings& settings, const Request& request,
                      curl_slist* headers, curl_slist* resolve, Transfer& t, char* errorBuffer) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  // Zero is curl's "no limit", as it is the request's.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  const std::string& agent = request.userAgent.empty() ? settings.userAgent : request.userAgent;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                     request.method == "GET" ? nullptr : request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

// How one transfer ended: failed, or with a head whose body has reached the sink (or nobody).
Status outcomeOf(CURLcode rc, Transfer& t, const char* errorBuffer, const std::string& where) {
  // A body that completed just as the stop came is not handed on: nothing is saved after it.
  if (t.request->stop.stop_requested()) return Error{ErrorKind::stopped, where + ": stopped"};
  if (t.endedOnPurpose) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    if (t.failure) return within(where, *t.failure);
    return Error{
        kindOfCurlCode(rc),
        where + ": " + (errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(rc))};
  }
  if (!t.begun) {
    if (Status s = beginBody(t); !s) return within(where, s.error());
  }
  if (!t.follow && !t.bodyUnused) {
    if (Status s = t.sink->finish(); !s) return within(where, s.error());
  }
  return {};
}

// The next address of the chain after a redirect answer, and what travels there.
Status follow(Hop& hop, const Request& original, const ResponseHead& head,
              const std::string& where) {
  // Resolved here rather than asked of curl, which works it out only for a transfer that ran
  // to its end: the body of this one may have been cut off.
  auto resolved = resolveReference(hop.request.url, *findHeader(head.headers, "Location"));
  if (!resolved) {
    return Error{ErrorKind::badAnswer, where + ": redirect to an address that cannot be followed"};
  }
  std::string nextUrl = std::move(resolved).value();
  auto to = urlParts(nextUrl);
  if (!to) return Error{ErrorKind::badAnswer, where + ": redirect to " + to.error().message};
  if (to->scheme != "http" && to->scheme != "https") {
    return Error{ErrorKind::badAnswer,
                 where + ": redirect to unsupported protocol scheme \"" + to->scheme + "\""};
  }
  auto from = urlParts(hop.request.url);
  if (!from) return from.error();
  // Neither a Referer nor the cookie goes from https to a plain http server: the first
  // request's Referer may be an https page too.
  const bool downgrade = from->scheme == "https" && to->scheme == "http";
  hop.cookieTravels = hop.cookieTravels && !downgrade &&
                      cookieMayFollow(from.value(), to.value()) &&
                      (!original.cookieScope || original.cookieScope->admits(to->scheme, to->host));
  hop.refererReplaced = true;
  hop.referer = downgrade ? std::string() : hop.request.url;
  if (head.status == 303 ||
      ((head.status == 301 || head.status == 302) && hop.request.method == "POST")) {
    hop.request.method = "GET";
    hop.request.body.clear();
  }
  hop.request.url = std::move(nextUrl);
  return {};
}

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  const std::string wanted = text::lowerAscii(name);
  for (const auto& h : headers) {
    if (text::lowerAscii(h.name) == wanted) return std::string(text::trimSpace(h.value));
  }
  return std::nullopt;
}

Result<Response> Client::get(const Request& request) const {
  StringSink sink;
  auto head = fetch(request, sink);
  if (!head) return head.error();
  return Response{std::move(head).value(), std::move(sink.body)};
}

Result<ResponseHead> Client::fetch(const Request& original, BodySink& sink) const {
  if (Status s = checkHeaderValues(original); !s) return s.error();
  auto first = firstHop(original);
  if (!first) return first.error();
  Hop hop = std::move(first).value();
  const std::string profile = profileOf(settings_) + (receivesLittle(original) ? "\nlittle" : "");
  Slist resolve;
  for (const auto& r : settings_.resolve) {
    if (!appendTo(resolve, r)) return outOfMemory();
  }

  for (int redirects = 0;; ++redirects) {
    const std::string where = hop.request.method + " " + hop.request.url;
    if (Status s = checkScheme(hop.request.url, where); !s) return s.error();
    auto headers = headersFor(original, hop);
    if (!headers) return headers.error();
    EasyHandle easy(profile);
    if (!easy) return outOfMemory();
    if (!easy.configured()) configureProfile(easy.get(), settings_, receivesLittle(original));
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    Transfer t;
    t.easy = easy.get();
    t.sink = &sink;
    t.request = &hop.request;
    configureRequest(easy.get(), settings_, hop.request, headers->get(), resolve.get(), t,
                     errorBuffer.data());
    const auto rc = static_cast<CURLcode>(engine::perform(easy.get(), hop.request.stop));
    if (Status s = outcomeOf(rc, t, errorBuffer.data(), where); !s) return s.error();
    if (!t.follow) {
      t.head.url = hop.request.url;
      return std::move(t.head);
    }
    if (redirects + 1 > kMaxRedirects) {
      return Error{ErrorKind::badAnswer, where + ": stopped after 10 redirects"};
    }
    if (Status s = follow(hop, original, t.head, where); !s) return s.error();
  }
}

}  // namespace tovrin::http
