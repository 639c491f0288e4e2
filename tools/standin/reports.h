#pragma once

#include <string>
#include <string_view>

namespace tovrin::standin {

// One usage report's form body as a log line: "collect " and the pairs in the order sent,
// decoded so that text reads as text, with "%", "&" and control characters left escaped so
// the line stays one line and can be split again.
std::string reportLine(std::string_view form);

}  // namespace tovrin::standin
