#pragma once

#include <cstdint>

namespace tovrin::platform {

// Asks the system to start writing `length` bytes of the open file `fd` from `offset` to the
// disk, without waiting for them: a later sync then waits only for what has not gone out yet.
// A hint: where the system has no such call, nothing happens.
void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tovrin::platform
