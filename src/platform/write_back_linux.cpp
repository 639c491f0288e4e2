#include <fcntl.h>

#include "platform/write_back.h"

namespace tovrin::platform {

void startWriteBack(int fd, std::uint64_t offset, std::uint64_t length) {
  // A failure here is seen by the sync that confirms the file, which is what counts.
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace tovrin::platform
