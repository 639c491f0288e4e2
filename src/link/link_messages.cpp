#include "link/link_messages.h"

#include <utility>

#include "core/url.h"

namespace tovrin::link {

LinkQueue linkQueue;
CookieStore cookie;

std::string CookieStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void CookieStore::set(std::string value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

void handleLinkURL(const char* u) {
  // A null pointer is queued as an empty message, which yields a single field, so apply() does
  // nothing with it.
  linkQueue.push(u ? std::string(u) : std::string());
}

std::vector<std::string> cutFields(std::string_view message) {
  std::vector<std::string> fields;
  for (;;) {
    std::size_t colon = message.find(':');
    const std::string_view field = message.substr(0, colon);
    // Decoding comes after the cut, so an escaped colon stays inside its field: "a:b%3Ac" gives
    // "a" and "b:c".
    fields.push_back(percentDecode(field).value_or(std::string(field)));
    if (colon == std::string_view::npos) return fields;
    message.remove_prefix(colon + 1);
  }
}

bool usableField(std::string_view field) {
  return field.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

LinkListener::LinkListener(LinkQueue& messages, CookieStore& store, analytics::Analytics& reporter,
                           LinkObserver& observer)
    : messages_(messages),
      store_(store),
      reporter_(reporter),
      observer_(observer),
      thread_([this](StopToken stop) { run(std::move(stop)); }) {}

std::size_t LinkListener::handled() const {
  return handled_.load();
}

void LinkListener::run(StopToken stop) {
  while (!stop.stop_requested()) {
    std::optional<std::string> message = messages_.pop(stop);
    if (!message) return;
    apply(*message);
    // Counted after apply() returns, so the cookie is stored and the observer told by then.
    handled_.fetch_add(1);
  }
}

void LinkListener::apply(const std::string& message) {
  std::vector<std::string> fields = cutFields(message);
  if (fields.size() >= 2 && !usableField(fields[1])) {
    observer_.fieldRefused(LinkField::loginCookie);
  } else if (fields.size() >= 2) {
    store_.set(fields[1]);
    // Only the exact word marks a logout; the label, once logged in, never goes back.
    if (fields[1] != "logout") {
      (void)reporter_.event("logic", "sync", "");
      observer_.loggedIn();
    }
  }
  if (fields.size() >= 3 && !usableField(fields[2])) {
    observer_.fieldRefused(LinkField::homeID);
  } else if (fields.size() >= 3) {
    (void)reporter_.event("logic", "synchomeID", "");
    observer_.homeIDLinked(fields[2]);
  }
}

}  // namespace tovrin::link
