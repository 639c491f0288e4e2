// The page reader against Boost.JSON's parser, on the same text: each reads the first value of
// it, and they agree on whether it is well formed and, when it is, on what it holds. Left out
// are the two places where the reader means to differ: a lone surrogate escape (which it reads
// as U+FFFD) and nesting deeper than 100 levels (which Boost refuses to recurse into).
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.h"

namespace {

namespace json = boost::json;

// Numbers that are not 64-bit integers without fraction or exponent: the reader tells only
// that they are well formed, so both sides write them as this.
const json::value kOtherNumber = 0.5;

std::optional<json::value> read(tovrin::JsonReader& in) {
  using Kind = tovrin::JsonReader::Kind;
  switch (in.peek()) {
    case Kind::object: {
      in.beginObject();
      json::object object;
      std::string key;
      while (in.nextKey(&key)) {
        auto value = read(in);
        if (!value) return std::nullopt;
        object[key] = std::move(*value);  // a repeated key: the last one stands, as in Boost
      }
      if (in.failed()) return std::nullopt;
      return json::value(std::move(object));
    }
    case Kind::array: {
      in.beginArray();
      json::array array;
      while (in.nextElement()) {
        auto value = read(in);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      if (in.failed()) return std::nullopt;
      return json::value(std::move(array));
    }
    case Kind::string: {
      std::string text;
      if (!in.readString(&text)) return std::nullopt;
      return json::value(json::string(text));
    }
    case Kind::number: {
      std::optional<std::int64_t> integer;
      if (!in.readNumber(&integer)) return std::nullopt;
      return integer ? json::value(*integer) : kOtherNumber;
    }
    // The reader checks a literal without telling true from false.
    case Kind::boolean:
      if (!in.readLiteral()) return std::nullopt;
      return json::value(true);
    case Kind::null:
      if (!in.readLiteral()) return std::nullopt;
      return json::value(nullptr);
    case Kind::none:
      return std::nullopt;
  }
  return std::nullopt;
}

// Boost's value as the reader can tell it: numbers other than 64-bit integers alike, and true
// like false.
json::value asReaderTells(const json::value& v) {
  switch (v.kind()) {
    case json::kind::object: {
      json::object out;
      for (const auto& [key, member] : v.get_object()) out[key] = asReaderTells(member);
      return out;
    }
    case json::kind::array: {
      json::array out;
      for (const auto& element : v.get_array()) out.push_back(asReaderTells(element));
      return out;
    }
    case json::kind::uint64:
    case json::kind::double_:
      return kOtherNumber;
    case json::kind::bool_:
      return true;
    default:
      return v;
  }
}

bool hasSurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = 100;
  json::parser parser(json::storage_ptr(), options);
  json::error_code ec;
  parser.write_some(text.data(), text.size(), ec);
  // Boost names the surrogate it refuses in more than one way; any refusal of a text with a
  // surrogate escape in it is left out.
  if (ec && (ec == json::error::too_deep || hasSurrogateEscape(text))) return 0;
  const bool boostRead = !ec;

  tovrin::JsonReader in(text);
  if (!boostRead) {
    // Well formed to neither: the reader must fail somewhere reading the first value.
    if (in.skipValue()) __builtin_trap();
    return 0;
  }
  const json::value expected = asReaderTells(parser.release());
  const std::optional<json::value> got = read(in);
  if (!got || *got != expected) __builtin_trap();
  return 0;
}
