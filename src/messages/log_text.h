#pragma once

#include <string>
#include <string_view>

namespace tovrin::messages {

// A log line as the window's log box shows it. Text from the service (post IDs and the like)
// travels inside log lines, and a line break in it would start a line that reads like one of
// the program's own. So every line break but the final "\n" (the line's own end) is written
// as a visible escape: CR, LF, VT and FF as "\x0d", "\x0a", "\x0b", "\x0c"; NEL, LS and PS as
// "\u0085", "\u2028", "\u2029". Everything else stays byte for byte.
std::string oneLogLine(std::string_view text);

}  // namespace tovrin::messages
