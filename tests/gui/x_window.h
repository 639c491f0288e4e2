#pragma once

#include <vector>

namespace tovrin::test {

// What a window manager does and sees of an X window. Kept apart because Xlib's macros clash
// with ordinary names.

// Asks the window to close, as a window manager does when the user clicks its close box: a
// WM_DELETE_WINDOW message.
bool askWindowToClose(unsigned long window);

// The widths of the icons the window offers for its title bar and task-bar entry
// (_NET_WM_ICON); empty when it offers none.
std::vector<long> windowIconWidths(unsigned long window);

}  // namespace tovrin::test
