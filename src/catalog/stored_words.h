#pragma once

#include <string_view>

#include "catalog/catalog.h"

// The words the catalogue's tables keep for a post's outcome, for its own files alone: those
// every version of the program wrote, so that an older catalogue reads back as it was written
// and needs no migration. A word it does not know reads back as `other`.
namespace tovrin::catalog {

std::string_view wordOf(PostResult result);  // empty for none: the column stays null
PostResult postResultOf(std::string_view word);
std::string_view wordOf(PostReason reason);  // empty for none
PostReason postReasonOf(std::string_view word);

}  // namespace tovrin::catalog
