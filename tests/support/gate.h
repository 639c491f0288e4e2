#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tovrin::test {

// Holds whoever passes through (a service's answer, a worker, a printer) until the test opens
// it, and counts who arrived, so the test can wait until the ones it expects are held. Every
// wait is bounded: a test that fails before it opens the gate still ends.
class Gate {
 public:
  // Waits until the gate is open, at most `bound`; whether it opened.
  bool pass(std::chrono::milliseconds bound = std::chrono::minutes(1));
  void open();
  bool isOpen() const;

  // How many have reached pass(), and how many of them it holds right now.
  std::size_t arrived() const;
  std::size_t held() const;
  // Waits until `done(arrived, held)` holds; false if it does not by the deadline.
  bool waitUntil(const std::function<bool(std::size_t arrived, std::size_t held)>& done,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20));
  bool waitArrived(std::size_t atLeast,
                   std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t arrived_ = 0;
  std::size_t held_ = 0;
};

}  // namespace tovrin::test
