#pragma once

#include <wx/iconbndl.h>

namespace tovrin::gui {

// The application icon in the sizes a window manager asks for, carried in the program itself so
// that the window and its task-bar entry show it wherever the program runs from.
wxIconBundle appIcon();

}  // namespace tovrin::gui
