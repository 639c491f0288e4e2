#pragma once

// In-process tests of the window: the test program starts the toolkit once, before the tests,
// and each test runs the event loop only while it waits for something.

#include <chrono>
#include <functional>

namespace tovrin::test {

// Whether the toolkit could start (there is a display).
bool haveDisplay();

// Runs the GUI event loop until `done` holds or the deadline passes; returns whether it held.
bool runLoopUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace tovrin::test
