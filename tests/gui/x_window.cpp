/*
 * Acts on another client's window by its id, both to request a close and to read its icons. Each
 * call opens its own connection to the default display and closes it before returning, so nothing
 * is shared between calls; with no display they return false or an empty list.
 */
#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tovrin::test {

bool askWindowToClose(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window. Nonzero
  // means only that the event was encoded, not that the window closed.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

std::vector<long> windowIconWidths(unsigned long window) {
  std::vector<long> widths;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return widths;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  // A missing property also returns Success, but with format 0.
  if (XGetWindowProperty(display, window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    // Each icon is its width, its height, then width × height pixels; Xlib hands 32-bit items
    // over as longs.
    const long* items = reinterpret_cast<const long*>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
      const long width = items[at];
      const long height = items[at + 1];
      if (width <= 0 || height <= 0) break;
      widths.push_back(width);
      // A 16 × 16 icon fills 258 items, so the next width is at index 258.
      at += 2 + static_cast<unsigned long>(width * height);
    }
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return widths;
}

}  // namespace tovrin::test
