#pragma once

namespace tovrin::platform {

// Renames `from` to `to` only when nothing stands under `to`, in one step: 0, or the errno of
// the failure (EEXIST when the name is taken). A file system that has no such rename gets
// renameByLink instead.
int renameExclusive(const char* from, const char* to);

// The same by a hard link under `to` and the removal of `from`: a link never replaces what it
// finds, though for a moment the file bears both names.
int renameByLink(const char* from, const char* to);

}  // namespace tovrin::platform
