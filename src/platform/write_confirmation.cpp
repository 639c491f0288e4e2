/*
 * Holds one process-wide flag, true from start-up; being atomic, it can be read and set from
 * different threads.
 */
#include "platform/write_confirmation.h"

#include <atomic>

namespace tovrin::platform {
namespace {

std::atomic<bool> confirmed{true};

}  // namespace

bool writesConfirmed() {
  return confirmed.load(std::memory_order_relaxed);
}

void setWritesConfirmedForTesting(bool value) {
  confirmed.store(value);
}

}  // namespace tovrin::platform
