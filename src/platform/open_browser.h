#pragma once

#include <string>
#include <vector>

namespace tovrin::platform {

// Shows `url` (a folder's path or an address) with the desktop's default application:
// "open" on macOS, "xdg-open" elsewhere. Returns at once; true when the command could be
// started.
bool showFolder(const std::string& url);

// Starts argv[0] (a path, or a name found through PATH) with `argv` and no shell in between,
// and does not wait for it. The command gets no descriptor of ours but standard input, output
// and error. Linux: nothing is left for this process to reap, as the command runs as an orphan
// that init takes over; macOS: it is reaped, without waiting, at a later start. True when the
// command was started (its program was found and executed).
bool startDetached(const std::vector<std::string>& argv);

}  // namespace tovrin::platform
