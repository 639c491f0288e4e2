#pragma once

#include <map>
#include <string>

namespace tovrin::test {

// The pairs of an application/x-www-form-urlencoded body, decoded ("+" and %-escapes); a pair
// without "=" is left out, and of a repeated name the last value stays.
std::map<std::string, std::string> decodeForm(const std::string& body);

}  // namespace tovrin::test
