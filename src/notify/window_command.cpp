#include <unistd.h>

#include "notify/desktop_notice.h"
#include "platform/executable_path.h"

namespace tovrin::notify {
namespace {

// Each byte but the unreserved ones escaped, as the browser extension escapes a link's fields:
// the window percent-decodes every field, and a ":" of the ID stays inside its own.
std::string escapeField(const std::string& field) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    }
  }
  return escaped;
}

// The window program installed beside this one, or else the one found through PATH.
std::string windowProgram() {
  const std::string self = platform::executablePath();
  const auto slash = self.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = self.substr(0, slash + 1) + "tovrin";
    if (beside != self && ::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "tovrin";
}

}  // namespace

std::vector<std::string> windowCommand(const std::string& homeID) {
  return {windowProgram(), "tovrin:logout:" + escapeField(homeID)};
}

}  // namespace tovrin::notify
