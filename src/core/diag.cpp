#include "diag.h"

#include <atomic>
#include <cstdio>

namespace tovrin {
namespace {

std::atomic<void (*)()> failureHandler{nullptr};

void appendHex(std::string& out, const char* prefix, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Length of the well-formed UTF-8 sequence that starts at text[i] (a byte of 0x80 or more), or
// 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

bool diagWrite(std::string_view text) {
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written) {
    std::clearerr(stdout);
    if (auto handler = failureHandler.load()) handler();
  }
  return written;
}

void onDiagWriteFailure(void (*handler)()) {
  failureHandler.store(handler);
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = sequenceLength(text, i); n == 0) {
      if (c <= 0x9F) {
        appendHex(out, "\\x", c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      appendHex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace tovrin
