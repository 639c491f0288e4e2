#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tovrin::gui {

// The GUI-thread queue of the window program, over the toolkit's "call after" of the
// application object.
//
// Every closure goes to that one handler, and the lock taken here is held while it is handed
// over, so closures from all threads run in the order in which post() returned. Posts made
// before the toolkit runs wait here until open(); after close() everything is dropped: posts
// made later, and closures posted earlier that have not run yet. A job or the listener may
// still post while the program ends, and must not reach controls or a toolkit that are gone.
class GuiQueue final {
 public:
  GuiQueue();
  ~GuiQueue();
  GuiQueue(const GuiQueue&) = delete;
  GuiQueue& operator=(const GuiQueue&) = delete;

  // Any thread.
  void post(std::function<void()> fn);
  // On the GUI thread, once the toolkit has started: what was posted so far goes to it now.
  void open();
  // On the GUI thread, before the controls or the toolkit go away. Also done on destruction.
  void close();
  // How many closures have been posted and not dropped at once: the hops made to the GUI
  // thread, which a busy job must keep few.
  std::size_t posted() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovrin::gui
