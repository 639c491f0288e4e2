#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "analytics/analytics.h"
#include "gui/gui_queue.h"
#include "link/link_messages.h"
#include "core/settings.h"

class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxFrame;
class wxStaticText;
class wxTextCtrl;

namespace tovrin::app {

// The window title: product name and version.
std::string windowTitle();

// What the window takes from the rest of the program.
struct WindowDeps {
  analytics::Analytics& reporter;
  GuiQueue& gui;
  ServiceSettings service;
  // Leaves the GUI loop; the closing handler calls it.
  std::function<void()> leaveLoop;
  LinkQueue& links = linkQueue;
  CookieStore& cookies = cookie;
  // Stops the single-instance channel, where there is one; the closing handler calls it.
  std::function<void()> closeChannel = {};
};

// The one window: how to link a login, whether one is linked, the home ID, the button that
// starts a download job, and the running log. It owns the job's thread and the link-message
// listener, and is the log box, button, login label and entry that they change through the
// GUI-thread queue. It outlives the window's controls: what reaches it once they are gone is
// dropped.
class MainWindow {
 public:
  explicit MainWindow(WindowDeps deps);
  // Stops as shutdown() does, and takes the window away if it is still there.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window builder: makes and shows the window, then starts the link-message listener.
  // Once, on the GUI thread.
  void build();
  // Shows the window, de-iconized, in front of the others: a second start of the program asks
  // for it. GUI thread; nothing before build() or once the window is gone.
  void bringForward();
  // Once the GUI loop has been left: drops whatever is still queued for the controls, stops a
  // running job and waits for it, and stops the listener. GUI thread; may be repeated.
  void shutdown();

  // The window and its named controls; null before build() and once the window is gone.
  wxFrame* window() const;
  wxStaticText* loginLabel() const;
  wxTextCtrl* homeIDEntry() const;
  wxButton* downloadButton() const;
  wxTextCtrl* logBox() const;
  // The log box as the job sees it: appends at the end without moving the reader's view.
  LogSink& logSink();

 private:
  struct Controls;
  void onClick(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);

  WindowDeps deps_;
  std::unique_ptr<Controls> controls_;
  std::unique_ptr<LinkListener> listener_;
  std::jthread job_;
};

}  // namespace tovrin::app
