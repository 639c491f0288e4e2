#pragma once

// Link messages: URLs of our scheme that the browser extension opens to hand over the login
// cookie and the home ID. The desktop delivers them to handleLinkURL; the listener takes them from
// linkQueue, stores the cookie and fills in the window.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/analytics.h"
#include "core/blocking_queue.h"
#include "core/stop_token.h"
#include "link/handle_url.h"

namespace tovrin::link {

// The queue between handleLinkURL (GUI thread) and the listener.
//
// It has room for any number of messages. A queue that held only one would make handleLinkURL wait
// while a message is unread, and the GUI thread cannot afford that: two links arriving before
// the window has started the listener would wait for a listener that can never start, since
// the window is built on that same thread. Messages stay first in, first out.
using LinkQueue = BlockingQueue<std::string>;

// The stored login cookie: written by the listener, read by the click handler. Every access is
// under one lock, so a reader sees an old or a new value whole. It is never logged or printed.
class CookieStore {
 public:
  std::string get() const;
  void set(std::string value);

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// The program-wide link-message queue and cookie, created once.
extern LinkQueue linkQueue;
extern CookieStore cookie;

// Cuts a link message at every ":", then percent-decodes each field: the extension escapes
// them, so that a ":" or "%" in a cookie and a Korean home ID arrive as they were. A field with
// a "%" that starts no escape is kept as it stands. Empty fields count: "a::" gives "a", "", "".
std::vector<std::string> cutFields(std::string_view message);

// The fields of a link message that the program takes.
enum class LinkField { loginCookie, homeID };

// Whether a decoded field can be taken: one that holds a NUL, a CR or an LF cannot go into a
// request header or a folder name, and a cookie such as that would make every request fail.
bool usableField(std::string_view field);

// Hears what link messages bring, on the listener's thread, once the cookie has been stored and
// the usage event sent.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  // A login was handed over (a logout is not one).
  virtual void loggedIn() = 0;
  // A home ID was handed over.
  virtual void homeIDLinked(const std::string& homeID) = 0;
  // A field that cannot be taken (see usableField) was handed over and left alone: the stored
  // cookie, or the home ID shown, stays as it was.
  virtual void fieldRefused(LinkField field) = 0;
};

// Takes link messages from its queue on its own thread for as long as it lives. The window
// starts it; destroying it stops the thread and waits for it.
class LinkListener {
 public:
  LinkListener(LinkQueue& messages, CookieStore& store, analytics::Analytics& reporter,
               LinkObserver& observer);
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;

  // How many messages the thread has finished with. Lets tests wait for messages that queue
  // nothing onto the GUI thread.
  std::size_t handled() const;

 private:
  void run(StopToken stop);
  void apply(const std::string& message);

  LinkQueue& messages_;
  CookieStore& store_;
  analytics::Analytics& reporter_;
  LinkObserver& observer_;
  std::atomic<std::size_t> handled_{0};
  JThread thread_;  // last: starts once everything above exists, stops first
};

}  // namespace tovrin::link
