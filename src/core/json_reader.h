#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Reads JSON text front to back, value by value, as its caller asks: a pull reader, so a page
// decodes straight into its records without a tree. It reads RFC 8259 JSON, and is lenient
// where the service's pages need it:
// - Bytes that are not valid UTF-8 are kept in strings as they are: the service sends some,
//   and a title is worth more with a broken character than not at all.
// - A lone UTF-16 surrogate escape (a high one not directly followed by a low one, or a low one
//   alone) reads as U+FFFD instead of failing: service titles cut in the middle of an emoji
//   carry them.
// - Nesting costs no C++ stack: a skipped value keeps one bit per open level, so any depth the
//   text can hold is fine, even on a worker thread of 512 KiB of stack (macOS).
// A differential fuzz target holds it to Boost.JSON's parser on everything else. The reader
// stops at the first error; every call after it returns false.
class JsonReader {
 public:
  enum class Kind { object, array, string, number, boolean, null, none };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what the next value is without reading it. `none` (end of text
  // or a byte no value starts with) fails the reader.
  Kind peek();

  // Consume the opening bracket of the value peek() announced.
  void beginObject();
  void beginArray();
  // After beginObject: reads the separator, the next key (into `key` unless null) and the colon.
  // False at the closing brace, which is consumed, or on an error (see failed()).
  bool nextKey(std::string* key);
  // After beginArray: true when another element follows, false at the closing bracket (consumed)
  // or on an error.
  bool nextElement();

  // Read the value peek() announced; `out` may be null to only check it.
  bool readString(std::string* out);
  // Sets `integer` only for a number without fraction or exponent in the signed 64-bit range.
  bool readNumber(std::optional<std::int64_t>* integer);
  bool readLiteral();
  // Reads past the next value, whatever it is, checking that it is well formed.
  bool skipValue();

  // Where the reader stands in the text, and the text read since an earlier place: after peek(),
  // offset() is where the announced value starts.
  std::size_t offset() const { return pos_; }
  std::string_view readSince(std::size_t start) const { return text_.substr(start, pos_ - start); }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string_view why);
  void skipWhitespace();
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool readHex4(std::size_t at, unsigned& value) const;
  bool readEscape(std::string* out);
  bool nextMember(char close);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool justOpened_ = false;     // the last thing read was an opening bracket
  std::vector<bool> skipping_;  // while skipping: one entry per open level, true for an object
  std::string error_;
};

}  // namespace tovrin
