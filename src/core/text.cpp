#include "text.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>
#include <utility>

namespace tovrin::text {
namespace {

// Both ends are inclusive. The binary search in within() needs each table sorted and free of
// overlaps.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Drawn over the character before them, or not drawn at all. Looked at before kWide, which
// holds some of them.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1160, 0x11FF},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A},   {0xD7B0, 0xD7FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth, and the emoji shown as pictures; sorted.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool within(const auto& ranges, char32_t c) {
  // Finds the first range that starts beyond c, so only the one before it can hold c. For 0x231C
  // in kWide that is 0x231A to 0x231B, which ends too early: false.
  const auto* after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                       [](char32_t v, const CodeRange& r) { return v < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

std::size_t columnsOf(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
  // The lowest entry in either table is 0x0300, so plain Latin text skips both searches. An
  // earlier entry would need this bound lowered.
  if (c < 0x300) return 1;
  if (within(kZeroWidth, c)) return 0;
  return within(kWide, c) ? 2 : 1;
}

// The character at text[i]: its length in bytes, and its columns.
std::pair<std::size_t, std::size_t> characterAt(std::string_view text, std::size_t i) {
  const std::size_t n = scalarValueLength(text, i);
  // A byte that starts no valid character counts as one byte and one column, so the callers' loops
  // always move on.
  if (n == 0) return {1, 1};
  // The lead byte's value bits, then six from each byte that follows.
  constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  // For E4 B8 AD, n is 3: the lead gives 4, the next byte makes 0x138, the last 0x4E2D, which is
  // wide, so the result is {3, 2}.
  char32_t c = static_cast<unsigned char>(text[i]) & kLeadBits[n - 1];
  for (std::size_t k = 1; k < n; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  }
  return {n, columnsOf(c)};
}

}  // namespace

// Bytes of 0x80 and above pass unchanged, so UTF-8 sequences survive, and no locale is consulted.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes b's length on trust.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

std::string oneFileName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7F || c == '/' ? '_' : static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = utf8SequenceLength(s, i); n == 0) {
      // A stray byte from 0x80 to 0x9F, a control code in Latin-1, becomes '_'; other stray bytes,
      // such as 0xFF, are kept as they are.
      out += c <= 0x9F ? '_' : static_cast<char>(c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C2 80 to C2 9F encode the controls U+0080 to U+009F; the two bytes become one '_'. A
      // nonzero n guarantees that s[i + 1] exists.
      out += '_';
      i += 2;
    } else {
      // An encoded surrogate such as ED A0 80 is copied whole here; under scalarValueLength's
      // stricter test its last byte would turn into '_'.
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::size_t scalarValueLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t n;
  // These bounds apply to the second byte alone, and some lead bytes narrow them: E0 and F0 raise
  // lo to shut out overlong forms, F4 lowers hi to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0 and C1, which could only begin overlong forms, and anything above F4.
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

// Gives 0 for ASCII too, so oneFileName handles bytes below 0x80 before calling it.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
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

std::size_t displayWidth(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [bytes, width] = characterAt(text, i);
    columns += width;
    i += bytes;
  }
  return columns;
}

std::string_view cutToWidth(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [bytes, width] = characterAt(text, i);
    // A wide character is never split: with 3 columns and two wide characters, the second would
    // reach 4, so only the first is kept. Zero-width marks still fit once the columns are used up,
    // so an accent stays with its letter.
    if (used + width > columns) break;
    used += width;
    i += bytes;
  }
  return text.substr(0, i);
}

Result<std::tm> localTimeOf(std::int64_t millis) {
  static std::once_flag tzOnce;
  std::call_once(tzOnce, [] { tzset(); });
  std::int64_t seconds = millis / 1000;
  if (millis % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // With a 64-bit time_t every millisecond count converts, to years far outside 0 to 9999 (a
  // year before 0 would even bring a "-" into a name).
  if (!localtime_r(&t, &local) || local.tm_year < -1900 || local.tm_year > 9999 - 1900) {
    return Error{ErrorKind::badAnswer, "creation time out of range"};
  }
  return local;
}

std::string localStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

}  // namespace tovrin::text
