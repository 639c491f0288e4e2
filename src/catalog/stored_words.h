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
std::string_view wordOf(KeptRunResult result);

// The value of `E` whose word (wordOf) is `word`. E's values run from 0 up to `other`, its last,
// which is what a word of none of them reads back as.
template <class E>
E valueOfWord(std::string_view word) {
  for (int v = 0; v < static_cast<int>(E::other); ++v) {
    if (wordOf(static_cast<E>(v)) == word) return static_cast<E>(v);
  }
  return E::other;
}

}  // namespace tovrin::catalog
