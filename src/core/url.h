#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace tovrin {

// An address in the form it is sent in: the path percent-escaped where a character may not
// stand there, the query as given (only a space is escaped, since it cannot stand in a
// request line), the fragment dropped. Fails on control characters, on a "%" in the path or
// fragment that does not start an escape, and on anything that is not an http(s) address.
Result<std::string> normalizeUrl(std::string_view raw);

struct UrlParts {
  std::string scheme;
  std::string host;
  long port = 0;
};
Result<UrlParts> urlParts(const std::string& url);

}  // namespace tovrin
