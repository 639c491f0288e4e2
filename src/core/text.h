#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "result.h"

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
// path below or above the folder it goes into, and so does each control character (C0, DEL and
// C1, also as a lone byte that an 8-bit terminal would take for one), so that listing the folder
// cannot drive a terminal. Other text, Korean included, stays byte for byte.
std::string oneFileName(std::string_view s);

// Length of the well-formed UTF-8 sequence that starts at text[i] (a byte of 0x80 or more), or
// 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// Length of the UTF-8 sequence at text[i] when it encodes a Unicode scalar value (1 for ASCII),
// or 0 when it does not: no overlong form, no surrogate, nothing past U+10FFFF, as strict
// readers of JSON and XML want it.
std::size_t scalarValueLength(std::string_view text, std::size_t i);

// The columns a terminal takes to show UTF-8 `text`, whatever the locale: two for Hangul, CJK,
// fullwidth forms and emoji, none for combining marks (Hangul's conjoining vowels and finals
// among them), format and control characters, one for anything else. A byte that begins no
// character is one column, as the replacement character a terminal draws for it.
std::size_t displayWidth(std::string_view text);

// The longest beginning of `text` that takes at most `columns` columns, cut between characters
// (a byte that begins none is a character of its own). The combining marks of its last
// character stay with it.
std::string_view cutToWidth(std::string_view text, std::size_t columns);

// A post's time (milliseconds since 1970) in the machine's local time, to the second below it
// (a moment before 1970 belongs to the second before it): what the file name, the sidecar and
// the album all say of it, so that they tell the same wall-clock time. An error for a year
// outside 0 to 9999, which a four-digit year cannot write.
Result<std::tm> localTimeOf(std::int64_t millis);

// "YYYYMMDD-HHMMSS" of now in local time, the form of a saved file's time stamp: for names that
// say when something was set aside.
std::string localStampNow();

}  // namespace tovrin::text
