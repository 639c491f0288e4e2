#pragma once

#include <optional>
#include <string>

#include "core/result.h"

// The scheduler's files as this program writes and reads them.
namespace tovrin::schedule {

// `text` at `path`, through a file beside it renamed over it, so that the scheduler never reads
// half a file; the folders above it made.
Status writeReplacing(const std::string& path, const std::string& text);
// The file's text; nothing when there is no file.
Result<std::optional<std::string>> readText(const std::string& path);
// Removes the file: whether it was there.
Result<bool> removeFile(const std::string& path);
// The user's home folder: $HOME, else the password database's.
std::optional<std::string> userHome();

}  // namespace tovrin::schedule
