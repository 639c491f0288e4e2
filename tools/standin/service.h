#pragma once

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/stop_token.h"
#include "standin/home.h"

namespace tovrin::standin {

struct Config {
  int port = 0;  // 0: any free port
  // When `port` is taken, any free one instead: for the fixed port a demo can keep building
  // the program for, while a second stand-in still starts.
  bool anyPortIfTaken = false;
  std::vector<std::string> homes{"demo"};
  HomeShape shape;
  std::uint64_t photoSize = 0;  // 0: photos as they encode
  std::uint64_t videoSize = 320 * 1024;
  // The value of the login cookie "cookieinfouser" that opens the private posts.
  std::string cookie = "tovrin-demo-login";
  std::uint64_t seed = 1;
};

// The home-page service's interface and the usage-report collector, on 127.0.0.1 only, served
// from a thread of its own until stop() or destruction.
class Service {
 public:
  // `onReport` gets each usage report as its log line (on a server thread, possibly several
  // at once).
  explicit Service(Config config, std::function<void(const std::string&)> onReport = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Status start();
  void stop();

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& cookie() const { return config_.cookie; }
  const Home* home(const std::string& id) const;
  // The usage-report log lines recorded so far, oldest first.
  std::vector<std::string> reports() const;

 private:
  void routes();
  void listPosts(const httplib::Request& req, httplib::Response& res) const;
  void detailPage(const httplib::Request& req, httplib::Response& res) const;
  void photo(const httplib::Request& req, httplib::Response& res);
  void video(const httplib::Request& req, httplib::Response& res) const;
  void flash(const httplib::Request& req, httplib::Response& res) const;
  void collect(const httplib::Request& req, httplib::Response& res);
  bool loggedIn(const httplib::Request& req) const;

  Config config_;
  std::function<void(const std::string&)> onReport_;
  std::map<std::string, Home> homes_;
  httplib::Server server_;
  JThread thread_;
  int port_ = 0;
  int listenFd_ = -1;

  mutable std::mutex reportsMutex_;
  std::deque<std::string> reports_;

  // Encoded photos before padding, so a photo is drawn once however often it is fetched.
  std::mutex photosMutex_;
  std::map<std::string, std::shared_ptr<const std::string>> photos_;
  std::size_t photoBytes_ = 0;
};

}  // namespace tovrin::standin
