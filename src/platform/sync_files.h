#pragma once

#include <string>

#include "core/result.h"

namespace tovrin::platform {

// Puts on disk everything written so far to the file system of the folder open as `folderFd`:
// the data of its files and their names. One call for many files costs far less than a sync of
// each file on its own.
Status syncFileSystem(int folderFd);

}  // namespace tovrin::platform
