#include "json_reader.h"

#include <climits>

namespace tovrin {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, unsigned code) {
  auto byte = [&](unsigned b) { out += static_cast<char>(b); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool JsonReader::fail(std::string_view why) {
  if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(pos_);
  // Nothing after an error is read: every later call meets the end of the text.
  pos_ = text_.size();
  return false;
}

void JsonReader::skipWhitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

JsonReader::Kind JsonReader::peek() {
  skipWhitespace();
  if (pos_ == text_.size()) {
    fail("the text ends where a value should be");
    return Kind::none;
  }
  char c = text_[pos_];
  switch (c) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default:
      break;
  }
  if (c == '-' || isDigit(c)) return Kind::number;
  fail("no value starts with this byte");
  return Kind::none;
}

void JsonReader::beginObject() {
  if (failed()) return;
  ++pos_;
  justOpened_ = true;
}

void JsonReader::beginArray() {
  if (failed()) return;
  ++pos_;
  justOpened_ = true;
}

bool JsonReader::nextMember(char close) {
  skipWhitespace();
  const bool first = justOpened_;
  justOpened_ = false;
  if (at(close)) {
    ++pos_;
    return false;
  }
  if (!first) {
    if (!at(',')) return fail("expected a comma or the end of the list");
    ++pos_;
    skipWhitespace();
  }
  return !failed();
}

bool JsonReader::nextKey(std::string* key) {
  if (!nextMember('}')) return false;
  if (!at('"')) return fail("expected a key");
  if (key) key->clear();
  if (!readString(key)) return false;
  skipWhitespace();
  if (!at(':')) return fail("expected a colon");
  ++pos_;
  return true;
}

bool JsonReader::nextElement() {
  return nextMember(']');
}

bool JsonReader::readHex4(std::size_t from, unsigned& value) const {
  if (from + 4 > text_.size()) return false;
  value = 0;
  for (std::size_t k = from; k < from + 4; ++k) {
    int digit = hexValue(text_[k]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool JsonReader::readEscape(std::string* out) {
  ++pos_;  // the backslash
  if (pos_ == text_.size()) return fail("the text ends inside a string");
  char plain;
  switch (text_[pos_++]) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      unsigned code;
      if (!readHex4(pos_, code)) return fail("expected four hex digits");
      pos_ += 4;
      unsigned low;
      if (code >= 0xD800 && code <= 0xDBFF) {
        // Only a low surrogate escape right after completes the pair. Anything else leaves the
        // high one alone, and what follows is read on its own (it may start a pair itself).
        if (at('\\') && pos_ + 1 < text_.size() && text_[pos_ + 1] == 'u' &&
            readHex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          pos_ += 6;
        } else {
          code = 0xFFFD;
        }
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        code = 0xFFFD;
      }
      if (out) appendUtf8(*out, code);
      return true;
    }
    default:
      return fail("an unknown escape");
  }
  if (out) *out += plain;
  return true;
}

bool JsonReader::readString(std::string* out) {
  if (failed()) return false;
  ++pos_;  // the opening quote
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;  // any other byte, valid UTF-8 or not, is text
    }
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ == text_.size()) return fail("the text ends inside a string");
    if (text_[pos_] == '"') {
      ++pos_;
      return true;
    }
    if (text_[pos_] != '\\') return fail("a control character inside a string");
    if (!readEscape(out)) return false;
  }
}

bool JsonReader::readNumber(std::optional<std::int64_t>* integer) {
  auto digit = [&] { return pos_ < text_.size() && isDigit(text_[pos_]); };
  auto next = [&] { return static_cast<unsigned>(text_[pos_++] - '0'); };
  if (failed()) return false;
  const bool negative = at('-');
  if (negative) ++pos_;
  if (!digit()) return fail("expected a digit");

  // A number fails when its exponent is past INT_MAX, or the digits would push it past: an
  // exponent that size cannot be held, and the number means nothing a page could use. The
  // integer digits count into `mantissa` while it holds them (up to 2^63 for a negative number,
  // 2^64 - 1 otherwise); every digit after that shifts the point by one (`bias`), as does every
  // fraction digit while the mantissa stays under 2^53. The answer depends on the number's own
  // text only, never on what follows it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : UINT64_MAX;
  std::uint64_t mantissa = 0;
  bool overflow = false;
  std::int64_t bias = 0;
  if (text_[pos_] == '0') {
    ++pos_;  // a leading zero is the whole integer part
  } else {
    while (digit()) {
      unsigned d = next();
      if (!overflow && mantissa <= (limit - d) / 10) {
        mantissa = mantissa * 10 + d;
      } else {
        overflow = true;
        ++bias;
      }
    }
  }
  bool fraction = false;
  if (at('.')) {
    ++pos_;
    fraction = true;
    if (!digit()) return fail("expected a digit");
    bool counting = !overflow;
    while (digit()) {
      unsigned d = next();
      counting = counting && mantissa <= 9007199254740991u;
      if (counting) {
        mantissa = mantissa * 10 + d;
        --bias;
      }
    }
  }
  bool exponent = false;
  if (at('e') || at('E')) {
    ++pos_;
    exponent = true;
    bool negativeExponent = false;
    if (at('+')) {
      ++pos_;
    } else if (at('-')) {
      ++pos_;
      negativeExponent = true;
    }
    if (!digit()) return fail("expected a digit");
    std::int64_t power = 0;
    while (digit()) {
      power = power * 10 + next();
      if (power > INT_MAX) return fail("the exponent is too large");
    }
    if (negativeExponent ? bias < INT_MIN + power : bias > INT_MAX - power) {
      return fail("the exponent is too large");
    }
  }
  if (integer) {
    integer->reset();
    if (!fraction && !exponent && !overflow) {
      if (negative) {
        *integer = static_cast<std::int64_t>(0 - mantissa);  // 2^63 wraps to INT64_MIN
      } else if (mantissa <= static_cast<std::uint64_t>(INT64_MAX)) {
        *integer = static_cast<std::int64_t>(mantissa);
      }
    }
  }
  return true;
}

bool JsonReader::readLiteral() {
  if (failed()) return false;
  for (std::string_view word : {"true", "false", "null"}) {
    if (text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
  }
  return fail("an unknown word");
}

bool JsonReader::skipValue() {
  const std::size_t outer = skipping_.size();
  for (;;) {
    switch (peek()) {
      case Kind::object:
        beginObject();
        skipping_.push_back(true);
        break;
      case Kind::array:
        beginArray();
        skipping_.push_back(false);
        break;
      case Kind::string:
        if (!readString(nullptr)) return false;
        break;
      case Kind::number:
        if (!readNumber(nullptr)) return false;
        break;
      case Kind::boolean:
      case Kind::null:
        if (!readLiteral()) return false;
        break;
      case Kind::none:
        return false;
    }
    // On to the next value to skip: the first inside what was just opened, or the one after
    // what was just read, closing every level that ends on the way.
    for (;;) {
      if (skipping_.size() == outer) return true;
      if (skipping_.back() ? nextKey(nullptr) : nextElement()) break;
      if (failed()) return false;
      skipping_.pop_back();
    }
  }
}

}  // namespace tovrin
