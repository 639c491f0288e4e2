/*
 * Turns the command line into either one link or a warning, then erases the arguments. isLinkURL
 * decides what counts as a link, and takeLaunchArgs reads from copies, so its result outlives the
 * wiping of both those copies and argv.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/text.h"
#include "link/instance.h"

namespace tovrin::link {

bool isLinkURL(std::string_view text) {
  if (text.size() > kMaxLinkBytes || text.find('\0') != std::string_view::npos) return false;
  // The length is checked first so that the index stays in range: the bare scheme without a colon
  // already fails here.
  if (text.size() <= kLinkScheme.size() || text[kLinkScheme.size()] != ':') return false;
  return tovrin::text::equalIgnoringAsciiCase(kLinkScheme, text.substr(0, kLinkScheme.size()));
}

LaunchArgs readLaunchArgs(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  if (args.size() == 1 && isLinkURL(args[0])) return {args[0], ""};
  std::string what = args.size() == 1 ? std::string("the launch argument")
                                      : std::to_string(args.size()) + " launch arguments";
  // The warning gives only the number of arguments and quotes none of them.
  return {"", "tovrin: ignoring " + what + ": the program takes one link of the " +
                  std::string(kLinkScheme) + ": scheme and nothing else"};
}

LaunchArgs takeLaunchArgs(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  LaunchArgs launch = readLaunchArgs(args);
  for (std::string& arg : args) wipe(arg);
  // What /proc/PID/cmdline shows is this memory itself.
  for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));
  return launch;
}

void wipe(std::string& text) {
  // Through a volatile pointer: the stores must not be dropped as dead before the free.
  volatile char* bytes = text.data();
  // Runs before clear(), which would set the size that bounds this loop to zero.
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace tovrin::link
