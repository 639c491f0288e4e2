#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tovrin::test {

// Checks `done` every few milliseconds until it holds; false if it still does not at the
// deadline. For what nobody can signal: files, other processes, another program's window.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tovrin::test
