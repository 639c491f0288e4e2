#pragma once

// The test side of the Apple-event stand-in: what the bridge registered, and delivery of fake
// get-URL events the way the event manager would deliver them. Plain C++, so GoogleTest files
// need no Objective-C.

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin::test::objc {

struct Registration {
  std::string handlerClass;  // the class object registered as handler, by name
  std::string selector;
};

// The handler registered for an event class and ID, if any.
std::optional<Registration> registeredHandler(std::uint32_t eventClass, std::uint32_t eventID);

enum class DirectObject { Text, NoText, Missing };

// Sends a get-URL event ('GURL'/'GURL') to its registered handler, with the event and a reply
// event as arguments. `text` is the direct object's string value when `direct` is Text.
// False when nothing is registered.
bool deliverGetURL(DirectObject direct, const char* text = nullptr);

}  // namespace tovrin::test::objc
