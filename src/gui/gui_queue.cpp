#include "gui/gui_queue.h"

#include <wx/app.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace tovrin::gui {

// Shared with every closure handed to the toolkit, which may outlive the queue object.
struct GuiQueue::State {
  enum class Phase { waiting, open, closed };

  std::mutex mutex;
  Phase phase = Phase::waiting;
  std::deque<std::function<void()>> early;  // posted before open()
  // Read by closures as they run, on the GUI thread, without taking the lock: a closure may
  // post, and close() happens on the same thread anyway.
  std::atomic<bool> closed{false};
  std::size_t posted = 0;

  // With the lock held.
  static void handOver(const std::shared_ptr<State>& state, std::function<void()> fn) {
    wxTheApp->CallAfter([state, fn = std::move(fn)] {
      if (!state->closed.load()) fn();
    });
  }
};

GuiQueue::GuiQueue() : state_(std::make_shared<State>()) {}

GuiQueue::~GuiQueue() {
  close();
}

void GuiQueue::post(std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  switch (state_->phase) {
    case State::Phase::waiting:
      state_->early.push_back(std::move(fn));
      ++state_->posted;
      break;
    case State::Phase::open:
      State::handOver(state_, std::move(fn));
      ++state_->posted;
      break;
    case State::Phase::closed:
      break;
  }
}

void GuiQueue::open() {
  std::lock_guard lock(state_->mutex);
  if (state_->phase != State::Phase::waiting || !wxTheApp) return;
  state_->phase = State::Phase::open;
  while (!state_->early.empty()) {
    State::handOver(state_, std::move(state_->early.front()));
    state_->early.pop_front();
  }
}

void GuiQueue::close() {
  std::lock_guard lock(state_->mutex);
  state_->phase = State::Phase::closed;
  state_->closed.store(true);
  state_->early.clear();
}

std::size_t GuiQueue::posted() const {
  std::lock_guard lock(state_->mutex);
  return state_->posted;
}

}  // namespace tovrin::gui
