/*
 * Rewrites a form body into a single log line: each key and value is decoded, then just the bytes
 * that would break the line or its splitting are escaped again. "t=a%26b+c&x" becomes "collect
 * t=a%26b c&x".
 */
#include "standin/reports.h"

namespace tovrin::standin {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as it is.
std::string formDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "%4A" gives 4 * 16 + 10 = 74, the letter "J".
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string shown(std::string_view s, bool key) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that UTF-8 bytes from 0x80 up pass as text; as negative chars they would compare
  // below 0x20 and be escaped.
  for (unsigned char c : s) {
    // A value may hold a bare "=", because the first one in a pair ends the key.
    if (c < 0x20 || c == 0x7f || c == '%' || c == '&' || (key && c == '=')) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string reportLine(std::string_view form) {
  std::string line = "collect ";
  bool first = true;
  while (!form.empty()) {
    auto amp = form.find('&');
    auto pair = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    // Drops the empty pairs that stray separators leave: "a=1&&b=2" logs as "a=1&b=2".
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    if (!first) line += '&';
    first = false;
    line += shown(formDecode(pair.substr(0, eq)), true);
    // Keeps "x" and "x=" distinct in the log.
    if (eq != std::string_view::npos) {
      line += '=';
      line += shown(formDecode(pair.substr(eq + 1)), false);
    }
  }
  return line;
}

}  // namespace tovrin::standin
