#pragma once

#include <string>
#include <string_view>

// Small text helpers that every part shares. ASCII only, whatever the locale: the toolkit sets
// the user's locale, in which std::tolower may fold other bytes too (and the service's keys,
// header names, schemes and host names are ASCII).
namespace tovrin::text {

char lowerAscii(char c);
std::string lowerAscii(std::string_view s);
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// Without the spaces, tabs, CRs and LFs at either end.
std::string_view trimSpace(std::string_view s);

// A text made into one file or folder name: each "/" becomes "_", so that it can never name a
// path below or above the folder it goes into.
std::string oneFileName(std::string_view s);

}  // namespace tovrin::text
