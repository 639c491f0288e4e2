#include "platform/write_back.h"

namespace tovrin::platform {

// macOS has no call that starts a write-back without waiting for it; the sync at the end of the
// run takes everything.
void startWriteBack(int, std::uint64_t, std::uint64_t) {}

}  // namespace tovrin::platform
