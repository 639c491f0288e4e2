#include "transfer_engine.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tovrin::http::engine {
namespace {

// A transfer handed to a loop, and the caller waiting for its end.
struct Pending {
  CURL* easy = nullptr;
  CURLcode result = CURLE_OK;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;
};

// One thread driving one multi handle: it adds the transfers handed to it, runs them with the
// others, and hands each back to its caller as it ends.
class Loop {
 public:
  Loop() : multi_(curl_multi_init()) {
    // Ten photos at a time go to one server: each keeps its connection for the next request,
    // and the reports' connections stay beside them.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 32L);
    thread_ = JThread([this](StopToken stop) { run(stop); });
  }
  ~Loop() {
    thread_.request_stop();
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  CURLcode perform(CURL* easy, const StopToken& stop) {
    Pending pending;
    pending.easy = easy;
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(&pending);
    }
    // A loop that is not asleep takes the transfer at its next turn by itself: waking it anyway
    // cost a send and a receive on its wake-up socket for every request.
    if (sleeping_.load()) curl_multi_wakeup(multi_);
    StopCallback wake(stop, [this] { curl_multi_wakeup(multi_); });
    std::unique_lock lock(pending.mutex);
    pending.finished.wait(lock, [&] { return pending.done; });
    return pending.result;
  }

 private:
  void run(const StopToken& stop) {
    while (!stop.stop_requested()) {
      addIncoming();
      int running = 0;
      curl_multi_perform(multi_, &running);
      handBackFinished();
      // Asleep before the last look at the incoming list, so that a transfer handed over after
      // that look finds the flag set and wakes the loop (both sides go through the list's lock).
      sleeping_.store(true);
      if (hasIncoming()) {
        sleeping_.store(false);
        continue;
      }
      // The limit only bounds how long a transfer's progress callback can go unheard (stops
      // wake the loop themselves): a stalled transfer still meets its stall limit on time.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      sleeping_.store(false);
    }
    // Nobody is left to wait for a transfer at this point (the engine goes at the end of the
    // process), but a handle still on the list is given back all the same.
    addIncoming();
    for (Pending* p : active_) {
      curl_multi_remove_handle(multi_, p->easy);
      complete(*p, CURLE_ABORTED_BY_CALLBACK);
    }
  }

  bool hasIncoming() {
    std::lock_guard lock(mutex_);
    return !incoming_.empty();
  }

  void addIncoming() {
    std::vector<Pending*> added;
    {
      std::lock_guard lock(mutex_);
      added.swap(incoming_);
    }
    for (Pending* p : added) {
      curl_easy_setopt(p->easy, CURLOPT_PRIVATE, p);
      const CURLMcode rc = curl_multi_add_handle(multi_, p->easy);
      if (rc != CURLM_OK) {
        complete(*p, rc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
        continue;
      }
      active_.push_back(p);
    }
  }

  void handBackFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      void* data = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &data);
      auto* p = static_cast<Pending*>(data);
      curl_multi_remove_handle(multi_, easy);
      std::erase(active_, p);
      complete(*p, result);
    }
  }

  // The last the loop touches of a transfer: its caller may be gone the moment the lock is
  // released.
  static void complete(Pending& p, CURLcode result) {
    std::lock_guard lock(p.mutex);
    p.result = result;
    p.done = true;
    p.finished.notify_one();
  }

  CURLM* const multi_;
  std::mutex mutex_;
  std::vector<Pending*> incoming_;
  std::vector<Pending*> active_;       // the loop's thread only
  std::atomic<bool> sleeping_{false};  // in curl_multi_poll, or about to be
  JThread thread_;                     // last: starts once everything above exists
};

// A handle waiting for its next request, and the options it holds.
struct Idle {
  CURL* easy = nullptr;
  std::string profile;
};

class Engine {
 public:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Engine::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Engine::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    for (auto& loop : loops_) loop = std::make_unique<Loop>();
  }
  ~Engine() {
    for (auto& loop : loops_) loop.reset();
    for (const Idle& idle : idle_) curl_easy_cleanup(idle.easy);
    curl_share_cleanup(share_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  CURLSH* share() const { return share_; }

  CURL* acquire(const std::string& profile, bool& configured) {
    configured = false;
    {
      std::lock_guard lock(idleMutex_);
      // The most recently used handle of the profile first: its buffers are still warm.
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->profile != profile) continue;
        CURL* easy = it->easy;
        idle_.erase(std::next(it).base());
        configured = true;
        return easy;
      }
      if (!idle_.empty()) {
        CURL* easy = idle_.front().easy;
        idle_.erase(idle_.begin());
        curl_easy_reset(easy);
        return easy;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* easy, std::string profile) {
    {
      std::lock_guard lock(idleMutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back({easy, std::move(profile)});
        return;
      }
    }
    curl_easy_cleanup(easy);
  }

  // Each thread keeps to one loop, so that the requests it makes one after another find the
  // connections its earlier ones left in that loop.
  Loop& loopOfThisThread() {
    thread_local const std::size_t index = nextLoop_.fetch_add(1) % kLoops;
    return *loops_[index];
  }

 private:
  // Two threads: the bodies of ten transfers (hashed and written to disk in their callbacks)
  // keep more than one core busy on large files, and a machine of two cores has no use for more.
  static constexpr std::size_t kLoops = 2;
  // Enough for every worker of a job (ten), the report senders beside them and the pager.
  static constexpr std::size_t kMaxIdle = 24;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Engine*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Engine*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  std::mutex idleMutex_;
  std::vector<Idle> idle_;
  std::atomic<std::size_t> nextLoop_{0};
  std::array<std::unique_ptr<Loop>, kLoops> loops_;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

}  // namespace

CURL* acquire(const std::string& profile, bool& configured) {
  return engine().acquire(profile, configured);
}

void release(CURL* easy, const std::string& profile) {
  engine().release(easy, profile);
}

void releaseReset(CURL* easy) {
  curl_easy_reset(easy);
  engine().release(easy, {});
}

int perform(CURL* easy, const StopToken& stop) {
  return engine().loopOfThisThread().perform(easy, stop);
}

void* sharedData() {
  return engine().share();
}

}  // namespace tovrin::http::engine
