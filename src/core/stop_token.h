#pragma once
// Cooperative stopping for every thread of the program: a stop source, its tokens and callbacks,
// a joining thread that stops its work on the way out, and a condition variable whose waits end
// on a stop request.
//
// The standard library's types are used wherever it has them. Older libc++ releases (LLVM 16,
// as shipped with the Xcode releases we still build with) have none of them, so the `portable`
// namespace holds an implementation of the same interface. It is always compiled, so that its
// tests run on every platform and under the sanitizers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_jthread)
#include <stop_token>
#endif

namespace tovrin {
namespace portable {

class StopCallbackBase;

namespace detail {

// Shared by a source and its tokens. Callbacks are run by the thread that requests the stop, in
// the order they were registered, with the lock released so that a callback may take its own.
struct StopState {
  std::mutex mutex;
  std::atomic<bool> requested{false};
  std::atomic<int> sources{0};
  StopCallbackBase* first = nullptr;  // not yet run
  StopCallbackBase* running = nullptr;
  std::thread::id requester;
  std::condition_variable callbackDone;
};

}  // namespace detail

class StopToken {
 public:
  StopToken() noexcept = default;

  bool stop_requested() const noexcept {
    return state_ && state_->requested.load(std::memory_order_acquire);
  }
  bool stop_possible() const noexcept {
    return state_ && (stop_requested() || state_->sources.load() > 0);
  }

  friend bool operator==(const StopToken&, const StopToken&) = default;

 private:
  friend class StopSource;
  friend class StopCallbackBase;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

class StopCallbackBase {
 public:
  StopCallbackBase(const StopCallbackBase&) = delete;
  StopCallbackBase& operator=(const StopCallbackBase&) = delete;

 protected:
  explicit StopCallbackBase(void (*invoke)(StopCallbackBase*)) : invoke_(invoke) {}
  ~StopCallbackBase() = default;

  // Runs the callback at once when the stop was already requested.
  void attach(const StopToken& token) {
    const auto& state = token.state_;
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      if (!state->requested.load(std::memory_order_relaxed)) {
        if (state->sources.load() == 0) return;  // nobody can ask any more
        next_ = state->first;
        if (next_) next_->previous_ = this;
        state->first = this;
        state_ = state;
        return;
      }
    }
    invoke_(this);
  }

  // Once this returns, the callback is not running and never will: the object may go.
  void detach() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (linked()) {
      unlink();
    } else if (state_->running == this && state_->requester != std::this_thread::get_id()) {
      state_->callbackDone.wait(lock, [&] { return state_->running != this; });
    }
  }

 private:
  friend class StopSource;

  bool linked() const { return previous_ || state_->first == this; }
  void unlink() {
    if (previous_) {
      previous_->next_ = next_;
    } else {
      state_->first = next_;
    }
    if (next_) next_->previous_ = previous_;
    previous_ = next_ = nullptr;
  }

  void (*invoke_)(StopCallbackBase*);
  std::shared_ptr<detail::StopState> state_;
  StopCallbackBase* previous_ = nullptr;
  StopCallbackBase* next_ = nullptr;
};

struct NoStopState {
  explicit NoStopState() = default;
};
inline constexpr NoStopState noStopState{};

class StopSource {
 public:
  StopSource() : state_(std::make_shared<detail::StopState>()) { state_->sources = 1; }
  explicit StopSource(NoStopState) noexcept {}
  StopSource(const StopSource& other) noexcept : state_(other.state_) { addSource(); }
  StopSource(StopSource&& other) noexcept : state_(std::move(other.state_)) {}
  StopSource& operator=(StopSource other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~StopSource() {
    if (state_) state_->sources.fetch_sub(1);
  }

  StopToken get_token() const noexcept { return StopToken(state_); }
  bool stop_requested() const noexcept { return state_ && state_->requested.load(); }
  bool stop_possible() const noexcept { return state_ != nullptr; }

  // True for the one call that made the request.
  bool request_stop() noexcept {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->requested.load(std::memory_order_relaxed)) return false;
    state_->requested.store(true, std::memory_order_release);
    state_->requester = std::this_thread::get_id();
    // Taken afresh from the list each time: while one runs unlocked, another may be deregistered.
    while (StopCallbackBase* callback = state_->first) {
      callback->unlink();
      state_->running = callback;
      lock.unlock();
      callback->invoke_(callback);
      lock.lock();
      state_->running = nullptr;
      state_->callbackDone.notify_all();
    }
    return true;
  }

 private:
  void addSource() {
    if (state_) state_->sources.fetch_add(1);
  }

  std::shared_ptr<detail::StopState> state_;
};

template <class Callback>
class StopCallback : private StopCallbackBase {
 public:
  template <class C>
  explicit StopCallback(const StopToken& token, C&& callback)
      : StopCallbackBase(&run), callback_(std::forward<C>(callback)) {
    attach(token);
  }
  ~StopCallback() { detach(); }

 private:
  static void run(StopCallbackBase* self) { static_cast<StopCallback*>(self)->callback_(); }

  Callback callback_;
};

template <class Callback>
StopCallback(StopToken, Callback) -> StopCallback<Callback>;

// A thread that is asked to stop and joined when it goes out of scope.
class JThread {
 public:
  JThread() noexcept = default;

  template <class F, class... Args>
  requires(!std::is_same_v<std::remove_cvref_t<F>, JThread>) explicit JThread(F&& f, Args&&... args)
      : source_() {
    if constexpr (std::is_invocable_v<std::decay_t<F>, StopToken, std::decay_t<Args>...>) {
      thread_ = std::thread(std::forward<F>(f), source_.get_token(), std::forward<Args>(args)...);
    } else {
      thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    }
  }
  JThread(JThread&&) noexcept = default;
  JThread& operator=(JThread&& other) noexcept {
    if (this != &other) {
      stopAndJoin();
      thread_ = std::move(other.thread_);
      source_ = std::move(other.source_);
    }
    return *this;
  }
  ~JThread() { stopAndJoin(); }

  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }
  bool request_stop() noexcept { return source_.request_stop(); }
  StopSource get_stop_source() const noexcept { return source_; }
  StopToken get_stop_token() const noexcept { return source_.get_token(); }
  std::thread::id get_id() const noexcept { return thread_.get_id(); }

 private:
  void stopAndJoin() {
    if (!thread_.joinable()) return;
    source_.request_stop();
    thread_.join();
  }

  StopSource source_{noStopState};
  std::thread thread_;
};

// Waits end when their stop token is asked to stop. The internal mutex closes the gap between a
// waiter's last look at the token and its sleep, which a notification without the caller's lock
// could otherwise fall into.
class ConditionVariable {
 public:
  ConditionVariable() : mutex_(std::make_shared<std::mutex>()) {}

  void notify_one() {
    { std::lock_guard lock(*mutex_); }
    changed_.notify_one();
  }
  void notify_all() {
    { std::lock_guard lock(*mutex_); }
    changed_.notify_all();
  }

  template <class Lock, class Predicate>
  void wait(Lock& lock, Predicate ready) {
    while (!ready()) waitOnce(lock, nullptr, std::chrono::steady_clock::time_point::max());
  }
  template <class Lock, class Clock, class Duration, class Predicate>
  bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate ready) {
    while (!ready()) {
      if (waitOnce(lock, nullptr, deadline) == std::cv_status::timeout) return ready();
    }
    return true;
  }
  template <class Lock, class Rep, class Period, class Predicate>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& delay, Predicate ready) {
    return wait_until(lock, std::chrono::steady_clock::now() + delay, std::move(ready));
  }

  template <class Lock, class Predicate>
  bool wait(Lock& lock, const StopToken& stop, Predicate ready) {
    return wait_until(lock, stop, std::chrono::steady_clock::time_point::max(), std::move(ready));
  }
  template <class Lock, class Clock, class Duration, class Predicate>
  bool wait_until(Lock& lock, const StopToken& stop,
                  const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    if (stop.stop_requested()) return ready();
    StopCallback wake(stop, [this] { notify_all(); });
    while (!ready()) {
      if (waitOnce(lock, &stop, deadline) == std::cv_status::timeout) return ready();
      if (stop.stop_requested()) return ready();
    }
    return true;
  }
  template <class Lock, class Rep, class Period, class Predicate>
  bool wait_for(Lock& lock, const StopToken& stop, const std::chrono::duration<Rep, Period>& delay,
                Predicate ready) {
    return wait_until(lock, stop, std::chrono::steady_clock::now() + delay, std::move(ready));
  }

 private:
  template <class Lock, class Clock, class Duration>
  std::cv_status waitOnce(Lock& lock, const StopToken* stop,
                          const std::chrono::time_point<Clock, Duration>& deadline) {
    // Kept alive by this frame: the variable may be destroyed once it has notified.
    const std::shared_ptr<std::mutex> mutex = mutex_;
    std::unique_lock inner(*mutex);
    if (stop && stop->stop_requested()) return std::cv_status::no_timeout;
    lock.unlock();
    std::cv_status status = std::cv_status::no_timeout;
    if (deadline == std::chrono::time_point<Clock, Duration>::max()) {
      changed_.wait(inner);
    } else {
      status = changed_.wait_until(inner, deadline);
    }
    inner.unlock();  // before the caller's lock: the order notify_all takes them in
    lock.lock();
    return status;
  }

  std::shared_ptr<std::mutex> mutex_;
  std::condition_variable changed_;
};

}  // namespace portable

#if defined(__cpp_lib_jthread)
using StopToken = std::stop_token;
using StopSource = std::stop_source;
using JThread = std::jthread;
using ConditionVariable = std::condition_variable_any;
template <class Callback>
class StopCallback : public std::stop_callback<Callback> {
 public:
  using std::stop_callback<Callback>::stop_callback;
};
template <class Callback>
StopCallback(StopToken, Callback) -> StopCallback<Callback>;
#else
using portable::ConditionVariable;
using portable::JThread;
using portable::StopCallback;
using portable::StopSource;
using portable::StopToken;
#endif

}  // namespace tovrin
