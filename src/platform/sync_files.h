#pragma once

#include <string>

#include "core/result.h"

namespace tovrin::platform {

// Puts on disk everything written so far to the file system of the folder open as `folderFd`:
// the data of its files and their names. One call for many files costs far less than a sync of
// each file on its own.
Status syncFileSystem(int folderFd);

// An ID of this boot of the machine, different after every restart: data written in this boot
// and not yet synced is still in the page cache or on disk, while after a restart (a crash, a
// power loss) it may be gone. Empty when the system does not tell.
std::string bootID();

}  // namespace tovrin::platform
