#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tovrin {

// An address in the form it is sent in: the path percent-escaped where a character may not
// stand there, the query as given (only a space is escaped, since it cannot stand in a
// request line), the fragment dropped. Fails on control characters, on a "%" in the path or
// fragment that does not start an escape, and on anything that is not an http(s) address.
Result<std::string> normalizeUrl(std::string_view raw);
// The same without the shortcut normalizeUrl takes for an address already in that form: for the
// fuzzer that holds the two to the same answer.
Result<std::string> normalizeUrlThroughParser(std::string_view raw);
// Whether `raw` is an address that normalizeUrl gives back unchanged, as far as a look at its
// characters can tell: http(s), a host name in lower case or a dotted IPv4 address, an optional
// port, a path and query of characters that need no escape, no dot segment, no fragment.
bool isPlainNormalUrl(std::string_view raw);

// `text` as one path segment: every byte but letters, digits, "-", "_", "." and "~" becomes a
// %XX escape, and the segments "." and ".." are escaped whole, so that no text can climb out of
// its place in the path or start a query or fragment.
std::string escapePathSegment(std::string_view text);
// `text` as one query value: every byte but letters, digits, "-", "_", "." and "~" escaped, so
// that no "&", "=" or "#" in it can start another parameter or end the query.
std::string escapeQueryValue(std::string_view text);
// The same for a key or value of a form body (application/x-www-form-urlencoded), where a
// space is written "+".
std::string escapeFormValue(std::string_view text);

// The address that `reference` (a Location, maybe relative: "/p", "../p", "?q", "//host/p")
// names when read at `base`.
Result<std::string> resolveReference(const std::string& base, const std::string& reference);

// `text` with each %XX escape decoded; nothing when a "%" starts no escape.
std::optional<std::string> percentDecode(std::string_view text);

struct UrlParts {
  std::string scheme;
  std::string host;
  long port = 0;
};
Result<UrlParts> urlParts(const std::string& url);

}  // namespace tovrin
