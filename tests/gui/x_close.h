#pragma once

namespace tovrin::test {

// Asks an X window to close, as a window manager does when the user clicks its close box: a
// WM_DELETE_WINDOW message. Kept apart because Xlib's macros clash with ordinary names.
bool askWindowToClose(unsigned long window);

}  // namespace tovrin::test
