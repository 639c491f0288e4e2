#pragma once

namespace tovrin::platform {

// Whether the program asks the disk to take what it writes (a write-back started as a file is
// written, a sync of its file system at the end of a run). Always so, but in a test build run by
// the bench, which measures what that costs beside downloaders that never ask.
bool writesConfirmed();
void setWritesConfirmedForTesting(bool confirmed);

}  // namespace tovrin::platform
