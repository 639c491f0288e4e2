/*
 * Runs an HTTP server on the loopback address that serves generated homes and logs usage reports.
 * The constructor builds the homes and registers the routes, start() binds the port and hands the
 * serving loop to a thread, and stop() ends that loop and joins it. Handlers run on the library's
 * worker threads: each finds its home and post, checks the login cookie for private ones, and
 * answers through the post and media helpers. The homes stay unchanged after construction and are
 * read without a lock, while the report log and the photo cache each have their own mutex.
 */
#include "standin/service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>
#include <chrono>
#include <exception>

#include "standin/media.h"
#include "standin/posts.h"
#include "standin/reports.h"

namespace tovrin::standin {
namespace {

namespace json = boost::json;

constexpr std::size_t kDefaultPageSize = 30;
constexpr std::size_t kMaxPageSize = 100;
// Enough for any demo or benchmark run; the oldest go first beyond it.
constexpr std::size_t kMaxReports = 100'000;
// 32 MiB, counted over the encoded images before padding.
constexpr std::size_t kMaxCachedPhotoBytes = 32u << 20;

const char* const kJson = "application/json;charset=UTF-8";

void answer(httplib::Response& res, int status, std::string body, const char* type) {
  res.status = status;
  res.body = std::move(body);
  res.set_header("Content-Type", type);
}

// Going through the JSON library keeps the body valid whatever characters `message` holds.
void jsonError(httplib::Response& res, int status, const std::string& message) {
  json::object o;
  o["error"] = message;
  answer(res, status, json::serialize(o), kJson);
}

bool isPhoto(Kind k) {
  return k == Kind::Photo || k == Kind::PrivatePhoto;
}

}  // namespace

Service::Service(Config config, std::function<void(const std::string&)> onReport)
    : config_(std::move(config)), onReport_(std::move(onReport)) {
  // Reads config_, not the parameter, which has been moved from by now. A repeated id keeps its
  // first home, since try_emplace() leaves an existing entry alone.
  for (const auto& id : config_.homes) homes_.try_emplace(id, id, config_.shape, config_.seed);

  // The library's defaults (8 threads, a listen backlog of 5, Nagle's delay, 5 requests per
  // connection) would make the stand-in, not the client, the slow side of every run.
  server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_.set_keep_alive_max_count(1'000'000);
  // An idle kept-alive connection holds a worker this long, and stop() waits for it.
  server_.set_keep_alive_timeout(1);
  server_.set_tcp_nodelay(true);
  // 1 MiB; the library refuses a larger request body before a handler such as collect() sees it.
  server_.set_payload_max_length(1u << 20);
  // Runs while the library binds, which is how start() gets the descriptor. A second bind attempt
  // overwrites listenFd_ with the newer socket.
  server_.set_socket_options([this](socket_t sock) {
    listenFd_ = sock;
    int on = 1;
    // Lets a restart bind while old connections linger in TIME_WAIT. On Linux the bind still fails
    // if another process is listening on the port, and the fallback in start() depends on that
    // failure.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted connections inherit this from the listening socket.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  routes();
}

// Joining has to come first: the report log and photo cache are declared after thread_, so they
// would be destroyed before it while handlers could still be using them.
Service::~Service() {
  stop();
}

Status Service::start() {
  try {
    if (config_.port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      // -1 marks a failed bind, both for the fallback on the next line and for the check after it.
      port_ = server_.bind_to_port("127.0.0.1", config_.port) ? config_.port : -1;
      if (port_ < 0 && config_.anyPortIfTaken) port_ = server_.bind_to_any_port("127.0.0.1");
    }
    // The descriptor is needed as well as the port, because listen() is called on it again below
    // to raise the backlog to 128.
    if (port_ <= 0 || listenFd_ < 0) {
      return Error{ErrorKind::network,
                   "cannot listen on 127.0.0.1:" + std::to_string(config_.port)};
    }
    ::listen(listenFd_, 128);
    thread_ = JThread([this] { server_.listen_after_bind(); });
    // stop() does nothing until the serving loop runs, so a stop right after start would
    // leave the thread waiting for connections forever.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
      if (std::chrono::steady_clock::now() > until)
        return Error{ErrorKind::network, "the server did not start"};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  } catch (const std::exception& e) {
    // Starting the thread can throw too, so callers get failures of either sort as a Status.
    return Error{ErrorKind::network, std::string("cannot start the server: ") + e.what()};
  }
}

void Service::stop() {
  // Makes the call harmless before start() and when repeated, as when the destructor follows an
  // explicit stop().
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

// The pointer stays valid for the life of the Service, since homes_ is filled in the constructor
// and not changed afterwards. An unknown id gives nullptr, which handlers turn into a 404.
const Home* Service::home(const std::string& id) const {
  auto it = homes_.find(id);
  return it == homes_.end() ? nullptr : &it->second;
}

std::vector<std::string> Service::reports() const {
  // The copy is finished before the lock is released, so the caller can walk it while new reports
  // arrive.
  std::lock_guard lock(reportsMutex_);
  return {reports_.begin(), reports_.end()};
}

void Service::routes() {
  // In these patterns group 1 is the home id and group 2, where there is one, the post id;
  // handlers read them by position. A pattern must match the whole path.
  server_.Get(R"(/home/([^/]+)/posts)",
              [this](const auto& req, auto& res) { listPosts(req, res); });
  server_.Get(R"(/home/([^/]+)/post/([^/]+)/layer)",
              [this](const auto& req, auto& res) { detailPage(req, res); });
  // The post id excludes dots so that the extension lands in group 3, which photo() checks.
  server_.Get(R"(/media/photo/([^/]+)/([^/.]+)\.(png|jpg))",
              [this](const auto& req, auto& res) { photo(req, res); });
  server_.Get(R"(/media/video/([^/]+)/([^/.]+)\.mp4)",
              [this](const auto& req, auto& res) { video(req, res); });
  server_.Get(R"(/media/flash/([^/]+)/([^/.]+)\.swf)",
              [this](const auto& req, auto& res) { flash(req, res); });
  server_.Post("/collect", [this](const auto& req, auto& res) { collect(req, res); });
  server_.Get("/collect/log", [this](const httplib::Request&, httplib::Response& res) {
    std::string text;
    for (const auto& line : reports()) text += line + "\n";
    answer(res, 200, std::move(text), "text/plain;charset=UTF-8");
  });
  server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    std::string text = "Tovrin stand-in service\n\nHomes:\n";
    for (const auto& [id, h] : homes_) {
      // The private count is the difference between all posts and those visible without login: 200
      // posts with 180 visible show as 20 private.
      text += "  " + base() + "/home/" + id + "/posts?listsize=30&homeId=" + id + "  (" +
              std::to_string(h.size()) + " posts, " +
              std::to_string(h.size() - h.visibleCount(false)) + " private)\n";
    }
    text += "\nPrivate posts need the cookie cookieinfouser=" + config_.cookie +
            "\nUsage reports: POST /collect; recorded: GET /collect/log\n";
    answer(res, 200, std::move(text), "text/plain;charset=UTF-8");
  });
}

bool Service::loggedIn(const httplib::Request& req) const {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    // A named copy, because `list` and `pair` are views into it and would dangle on a temporary.
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view list(header);
    while (!list.empty()) {
      auto semi = list.find(';');
      auto pair = list.substr(0, semi);
      list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      // The whole pair must match, so a longer value or a different case in the name does not
      // count.
      if (pair == "cookieinfouser=" + config_.cookie) return true;
    }
  }
  return false;
}

// Newest first, `listsize` posts a page; "lastid" names the last post of the previous page
// and the page holds the posts after it. The page after the last one is empty.
void Service::listPosts(const httplib::Request& req, httplib::Response& res) const {
  const Home* h = home(req.matches[1]);
  if (!h) return jsonError(res, 404, "no such home");
  const bool withPrivate = loggedIn(req);

  std::size_t limit = kDefaultPageSize;
  if (req.has_param("listsize")) {
    auto text = req.get_param_value("listsize");
    std::size_t v = 0;
    // Digits only, up to the end: "12x" stops early, "-5" does not parse and a number too large
    // sets `ec`. All of these get a 400, as does 0.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0) {
      return jsonError(res, 400, "bad listsize");
    }
    // A large request is cut rather than refused: listsize=500 gives pages of at most 100.
    limit = std::min(v, kMaxPageSize);
  }
  // One above the post count, 201 for a home of 200, so the first page starts at the newest post.
  // A lastid replaces it with the number of the post it names.
  std::uint32_t below = h->size() + 1;
  std::int64_t lastDate = 0;
  if (auto lastID = req.get_param_value("lastid"); !lastID.empty()) {
    auto n = h->find(lastID);
    if (!n) return jsonError(res, 400, "unknown lastid");
    below = *n;
    auto text = req.get_param_value("lastdate");
    // The result is not checked: a missing or unreadable lastdate leaves 0.
    std::from_chars(text.data(), text.data() + text.size(), lastDate);
  }

  auto numbers = h->page(below, limit, withPrivate);
  // An empty page has no last post, so it sends back the date the client gave.
  if (!numbers.empty()) lastDate = h->post(numbers.back()).createdMs;
  // The total follows the login as well, so it counts the same posts that paging can reach.
  answer(res, 200, pageJson(base(), *h, numbers, h->visibleCount(withPrivate), lastDate), kJson);
}

void Service::detailPage(const httplib::Request& req, httplib::Response& res) const {
  const Home* h = home(req.matches[1]);
  // An unknown home becomes nullopt too, so one check covers both cases and `h` is not null past
  // it.
  auto n = h ? h->find(req.matches[2].str()) : std::nullopt;
  if (!n) return answer(res, 404, "no such post\n", "text/plain");
  auto p = h->post(*n);
  if (p.kind == Kind::PrivatePhoto && !loggedIn(req)) {
    return answer(res, 403, "log in to see this post\n", "text/plain");
  }
  answer(res, 200, detailHtml(base(), *h, *n), "text/html;charset=UTF-8");
}

void Service::photo(const httplib::Request& req, httplib::Response& res) {
  const Home* h = home(req.matches[1]);
  auto n = h ? h->find(req.matches[2].str()) : std::nullopt;
  if (!n) return answer(res, 404, "no such photo\n", "text/plain");
  auto p = h->post(*n);
  const bool jpeg = pictureIsJpeg(p);
  // The extension must fit the real format: a JPEG photo asked for as ".png" is a 404, and so is
  // any flash or text post.
  if (!(isPhoto(p.kind) || p.kind == Kind::Video) || (req.matches[3] == "jpg") != jpeg) {
    return answer(res, 404, "no such photo\n", "text/plain");
  }
  // Checked ahead of the cache lookup, so a private photo cached by an earlier request still needs
  // the cookie.
  if (p.kind == Kind::PrivatePhoto && !loggedIn(req)) {
    return answer(res, 403, "log in to see this photo\n", "text/plain");
  }

  const std::string key = h->id() + "/" + std::to_string(*n);
  // Shared ownership keeps the image alive here even if another thread clears the cache meanwhile.
  std::shared_ptr<const std::string> image;
  {
    std::lock_guard lock(photosMutex_);
    if (auto it = photos_.find(key); it != photos_.end()) image = it->second;
  }
  if (!image) {
    // Drawn without holding the lock, so other photos are not held up; two threads may draw the
    // same one at once. The seed comes from the home and the number alone, so a redraw after a
    // clear gets the same arguments.
    auto drawn =
        renderPhoto(std::to_string(*n), jpeg, p.kind == Kind::PrivatePhoto, mix64(h->seed() ^ *n));
    if (!drawn) return answer(res, 500, drawn.error().message + "\n", "text/plain");
    image = std::make_shared<const std::string>(std::move(drawn.value()));
    std::lock_guard lock(photosMutex_);
    // The cache is emptied as a whole: with 30 MiB held, a 3 MiB image clears it and leaves 3 MiB
    // counted.
    if (photoBytes_ + image->size() > kMaxCachedPhotoBytes) {
      photos_.clear();
      photoBytes_ = 0;
    }
    // If another thread stored the same photo first, its entry stays and the size is not added
    // twice.
    if (photos_.emplace(key, image).second) photoBytes_ += image->size();
  }
  // Padding is done per request and not cached. A photoSize of 0, or one no larger than the
  // encoded image, sends the image as it is.
  std::string body = config_.photoSize > image->size()
                         ? padImage(*image, jpeg, config_.photoSize, mix64(h->seed() + *n))
                         : *image;
  answer(res, 200, std::move(body), jpeg ? "image/jpeg" : "image/png");
}

void Service::video(const httplib::Request& req, httplib::Response& res) const {
  const Home* h = home(req.matches[1]);
  auto n = h ? h->find(req.matches[2].str()) : std::nullopt;
  if (!n || h->post(*n).kind != Kind::Video) {
    return answer(res, 404, "no such video\n", "text/plain");
  }
  // Plain values for the provider to capture by copy, since the library calls it after this
  // handler has returned and its locals are gone.
  const std::uint64_t size = config_.videoSize, seed = mix64(h->seed() ^ (*n * 31ull));
  res.set_content_provider(
      size, "video/mp4",
      [size, seed](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        // The library calls again from the new offset until `size` is reached, so the default 320
        // KiB goes out in five full buffers and is not held in memory whole.
        std::size_t count = std::min(length, sizeof buf);
        videoBytes(seed, size, offset, buf, count);
        // False once the client is gone, which ends the transfer.
        return sink.write(buf, count);
      });
}

// The body is built with an explicit length because it contains zero bytes, and the first of them
// would end a plain C string.
void Service::flash(const httplib::Request& req, httplib::Response& res) const {
  const Home* h = home(req.matches[1]);
  auto n = h ? h->find(req.matches[2].str()) : std::nullopt;
  if (!n || h->post(*n).kind != Kind::Flash) {
    return answer(res, 404, "no such movie\n", "text/plain");
  }
  // An uncompressed SWF header of version 10, nothing more: nobody plays it.
  answer(res, 200, std::string("FWS\x0a\x15\0\0\0\x78\0\x05\x5f\0\0\x0f\xa0\0\0\x18\x01\0", 21),
         "application/x-shockwave-flash");
}

void Service::collect(const httplib::Request& req, httplib::Response& res) {
  auto line = reportLine(req.body);
  {
    // Held during onReport_ as well, so calls come one at a time, and the callback must not call
    // reports(), which locks the same mutex.
    std::lock_guard lock(reportsMutex_);
    // Dropping one before adding one keeps the log from passing the limit, so the equality test is
    // enough.
    if (reports_.size() == kMaxReports) reports_.pop_front();
    reports_.push_back(line);
    // Under the lock, so printed lines come in the order of the log.
    if (onReport_) onReport_(line);
  }
  res.status = 204;
}

}  // namespace tovrin::standin
