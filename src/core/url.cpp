#include "url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "text.h"

namespace tovrin {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Strings returned by curl_url_get belong to the caller and must go back through curl_free, not
// delete.
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

// The cast matters: a negative char is outside the range std::isxdigit accepts.
bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Looks for two hex digits after each "%". In "%41" the last index read is 2, below the size 3;
// "%4" ends too early and fails.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Characters that may stand in a path as they are: unreserved, sub-delimiters, ":", "@",
// "/" and the "%" of an escape (already checked).
bool pathSafe(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// The byte must be unsigned, or the shift could give a negative index. "/" is 0x2F: 2 and 15 pick
// "2" and "F", giving "%2F".
void appendEscaped(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// ASCII only, whatever the locale: the toolkit may have set one in which other bytes count as
// letters.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: EA B0 80 gives
// "%EA%B0%80". A literal "+" becomes "%2B" in both modes, which keeps it distinct from a form's
// space.
std::string escapeUnreserved(std::string_view text, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string escapeQueryValue(std::string_view text) {
  return escapeUnreserved(text, false);
}

std::string escapeFormValue(std::string_view text) {
  return escapeUnreserved(text, true);
}

std::string escapePathSegment(std::string_view text) {
  // Dots are unreserved, so the general escaper would return these two unchanged.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  return escapeQueryValue(text);
}

namespace {

// A part of a host that curl reads as a number of an IPv4 address: decimal, octal or hex.
bool numericPart(std::string_view part) {
  if (part.empty()) return false;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    return std::all_of(part.begin() + 2, part.end(), [](char c) { return isHex(c); });
  }
  return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four decimal numbers up to 255 without leading zeros: the form curl writes an IPv4 host in.
bool dottedQuad(std::string_view host) {
  int parts = 0;
  for (std::size_t at = 0; at <= host.size(); ++parts) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, dot - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        !numericPart(part) || std::stoi(std::string(part)) > 255) {
      return false;
    }
    at = dot + 1;
  }
  return parts == 4;
}

bool plainHost(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.')
    return false;
  if (!std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      })) {
    return false;
  }
  if (host.find("..") != std::string_view::npos) return false;
  // A host whose every part is a number is an IPv4 address, which curl writes in its own form.
  bool allNumeric = true;
  for (std::size_t at = 0; at <= host.size() && allNumeric;) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    allNumeric = numericPart(host.substr(at, dot - at));
    at = dot + 1;
  }
  return !allNumeric || dottedQuad(host);
}

bool plainPathCharacter(char c) {
  return c != '%' && pathSafe(static_cast<unsigned char>(c));
}

}  // namespace

bool isPlainNormalUrl(std::string_view raw) {
  std::string_view rest = raw;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  const std::size_t pathStart = rest.find('/');
  if (pathStart == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, pathStart);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port[0] == '0' ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) > 65535) {
      return false;
    }
    host = host.substr(0, colon);
  }
  if (!plainHost(host)) return false;
  rest.remove_prefix(pathStart);
  const std::size_t queryStart = std::min(rest.find('?'), rest.size());
  const std::string_view path = rest.substr(0, queryStart);
  const std::string_view query = rest.substr(queryStart);
  // An empty query ("?" alone) is dropped by the parser.
  if (query == "?") return false;
  if (!std::all_of(path.begin(), path.end(), plainPathCharacter)) return false;
  // Dot segments and empty ones are what curl's parser would rewrite.
  if (path.find("/.") != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return false;
  }
  return std::all_of(query.begin(), query.end(), [](char c) {
    return c != '%' && (pathSafe(static_cast<unsigned char>(c)) || c == '?');
  });
}

Result<std::string> normalizeUrl(std::string_view raw) {
  // Most addresses, the service's own among them, are in that form already: parsing one twice
  // over (here and in curl) was a tenth of the work of a small photo's request.
  if (isPlainNormalUrl(raw)) return std::string(raw);
  return normalizeUrlThroughParser(raw);
}

Result<std::string> normalizeUrlThroughParser(std::string_view raw) {
  if (std::any_of(raw.begin(), raw.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Error{ErrorKind::input,
                 "invalid address: control character in \"" + std::string(raw) + "\""};
  }
  std::string_view rest = raw;
  std::string_view fragment;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  bool hasQuery = false;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    hasQuery = true;
  }
  // rest is now scheme://authority/path; find where the path starts.
  std::size_t pathStart = 0;
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    pathStart = rest.find('/', sep + 3);
    if (pathStart == std::string_view::npos) pathStart = rest.size();
  }
  std::string_view prefix = rest.substr(0, pathStart);
  std::string_view path = rest.substr(pathStart);
  if (!validEscapes(path) || !validEscapes(fragment)) {
    return Error{ErrorKind::input,
                 "invalid address: bad percent escape in \"" + std::string(raw) + "\""};
  }

  std::string out(prefix);
  for (unsigned char c : path) {
    if (pathSafe(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  if (hasQuery) {
    out += '?';
    for (char c : query) {
      if (c == ' ') {
        out += "%20";
      } else {
        out += c;
      }
    }
  }

  UrlHandle h(curl_url());
  if (!h) return Error{ErrorKind::input, "out of memory"};
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, out.c_str(), 0);
  if (rc != CURLUE_OK) {
    return Error{ErrorKind::input,
                 "invalid address \"" + std::string(raw) + "\": " + curl_url_strerror(rc)};
  }
  char* full = nullptr;
  rc = curl_url_get(h.get(), CURLUPART_URL, &full, 0);
  CurlString owned(full);
  if (rc != CURLUE_OK) {
    return Error{ErrorKind::input,
                 "invalid address \"" + std::string(raw) + "\": " + curl_url_strerror(rc)};
  }
  return std::string(full);
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
    } else if (i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      // Setting bit 0x20 folds "A" to "F" onto lower case. "%4F" gives 4 * 16 + 15 = 79, the
      // letter "O".
      auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
      decoded += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      // Skips the digits just used, so decoding happens once: "%2541" yields "%41", not "A".
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return decoded;
}

Result<std::string> resolveReference(const std::string& base, const std::string& reference) {
  UrlHandle h(curl_url());
  if (!h) return Error{ErrorKind::input, "out of memory"};
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, base.c_str(), 0);
  // As curl itself resolves a Location: a space stays for the next request to refuse, and any
  // scheme is read, so that the caller can name the one it refuses.
  if (rc == CURLUE_OK) {
    rc = curl_url_set(h.get(), CURLUPART_URL, reference.c_str(),
                      CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
  }
  char* full = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(h.get(), CURLUPART_URL, &full, 0);
  CurlString owned(full);
  if (rc != CURLUE_OK) {
    return Error{ErrorKind::input,
                 "invalid address \"" + reference + "\": " + curl_url_strerror(rc)};
  }
  return std::string(full);
}

Result<UrlParts> urlParts(const std::string& url) {
  UrlHandle h(curl_url());
  if (!h) return Error{ErrorKind::input, "out of memory"};
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Error{ErrorKind::input, "invalid address \"" + url + "\": " + curl_url_strerror(rc)};
  }
  UrlParts parts;
  // Leaves the target untouched when the part is absent, so defaults set beforehand survive.
  auto get = [&](CURLUPart part, unsigned flags, std::string& into) {
    char* p = nullptr;
    if (curl_url_get(h.get(), part, &p, flags) != CURLUE_OK) return false;
    CurlString owned(p);
    into = p;
    return true;
  };
  // Starts as a number so that std::stol has digits to read when no port is found. An https
  // address that names no port yields 443 through CURLU_DEFAULT_PORT.
  std::string port = "0";
  if (!get(CURLUPART_SCHEME, 0, parts.scheme))
    return Error{ErrorKind::input, "invalid address \"" + url + "\""};
  // A file: address has no host or port; the caller refuses it by its scheme.
  get(CURLUPART_HOST, 0, parts.host);
  get(CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
  // Scheme and host are case-insensitive, so lower case lets callers compare them directly.
  parts.scheme = text::lowerAscii(parts.scheme);
  parts.host = text::lowerAscii(parts.host);
  parts.port = std::stol(port);
  return parts;
}

}  // namespace tovrin
