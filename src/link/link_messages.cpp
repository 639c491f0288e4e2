#include "link/link_messages.h"

#include <utility>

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
  linkQueue.push(u ? std::string(u) : std::string());
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The field with its %XX escapes decoded; the field as it stands when any "%" starts none.
std::string decodeField(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      decoded += field[i];
      continue;
    }
    const int high = i + 2 < field.size() ? hexValue(field[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(field[i + 2]) : -1;
    if (low < 0) return std::string(field);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

}  // namespace

std::vector<std::string> cutFields(std::string_view message) {
  std::vector<std::string> fields;
  for (;;) {
    std::size_t colon = message.find(':');
    fields.push_back(decodeField(message.substr(0, colon)));
    if (colon == std::string_view::npos) return fields;
    message.remove_prefix(colon + 1);
  }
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
    handled_.fetch_add(1);
  }
}

void LinkListener::apply(const std::string& message) {
  std::vector<std::string> fields = cutFields(message);
  if (fields.size() >= 2) {
    store_.set(fields[1]);
    // Only the exact word marks a logout; the label, once logged in, never goes back.
    if (fields[1] != "logout") {
      (void)reporter_.event("logic", "sync", "");
      observer_.loggedIn();
    }
  }
  if (fields.size() >= 3) {
    (void)reporter_.event("logic", "synchomeID", "");
    observer_.homeIDLinked(fields[2]);
  }
}

}  // namespace tovrin::link
