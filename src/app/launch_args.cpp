/*
 * Judges a link by its length, its bytes and its scheme alone, and sorts the program's arguments
 * into a link to deliver, a warning, or neither; what follows the colon is not looked at.
 */
#include <algorithm>
#include <cctype>

#include "app/instance.h"

namespace tovrin::app {

bool isLinkURL(std::string_view text) {
  if (text.size() > kMaxLinkBytes || text.find('\0') != std::string_view::npos) return false;
  // The size is tested first to keep the index in range: "tovrin" (6 bytes) is refused, while
  // "tovrin:" passes.
  if (text.size() <= kLinkScheme.size() || text[kLinkScheme.size()] != ':') return false;
  // Lowering the text's side alone is enough, since kLinkScheme is in lower case.
  return std::equal(kLinkScheme.begin(), kLinkScheme.end(), text.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

LaunchArgs readLaunchArgs(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  if (args.size() == 1 && isLinkURL(args[0])) return {args[0], ""};
  std::string what = args.size() == 1 ? std::string("the launch argument")
                                      : std::to_string(args.size()) + " launch arguments";
  return {"", "tovrin: ignoring " + what + ": the program takes one link of the " +
                  std::string(kLinkScheme) + ": scheme and nothing else"};
}

}  // namespace tovrin::app
