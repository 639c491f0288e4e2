#pragma once

namespace tovrin::platform {

// Renames `from`, relative to the folder open as `fromFolder`, to `to`, relative to `toFolder`,
// only when nothing stands under `to`, in one step: 0, or the errno of the failure (EEXIST when
// the name is taken). Either folder may be AT_FDCWD, for a path. A file system that has no such
// rename gets renameByLink instead.
int renameExclusive(int fromFolder, const char* from, int toFolder, const char* to);

// The same by a hard link under `to` and the removal of `from`: a link never replaces what it
// finds, though for a moment the file bears both names.
int renameByLink(int fromFolder, const char* from, int toFolder, const char* to);

}  // namespace tovrin::platform
