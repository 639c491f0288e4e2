#include "model.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>

#include "json_reader.h"
#include "text.h"
#include "url.h"

namespace tovrin {

bool Post::hasPhoto() const {
  const auto& s = summary;
  return s.type == "summary" && !s.image.empty() &&
         (s.mediaType == "image" || s.mediaType == "image+text");
}

bool Post::hasVideo() const {
  return summary.type == "media" && summary.mediaType == "video/nate";
}

std::string Post::page(std::string_view serviceBase) const {
  return std::string(serviceBase) + "/home/" + escapePathSegment(homeID) + "/post/" +
         escapePathSegment(id);
}

namespace {

// The list asks for 30 posts a page. A page listing far more is broken or hostile; without a
// bound, a few KiB of compressed `{},{},...` would become millions of posts in memory.
constexpr std::size_t kMaxPostsPerPage = 10000;

// A table of (JSON key, member it fills) per record, so all records decode the same way. The
// member's type says which JSON kind the key wants.
template <class Record>
struct Field {
  std::string_view key;
  std::variant<std::string Record::*, std::int64_t Record::*, PostSummary Record::*,
               std::vector<Post> Record::*>
      member;
};

const std::vector<Field<PostSummary>>& summaryFields() {
  static const std::vector<Field<PostSummary>> fields = {
      {"image", &PostSummary::image},      {"media_type", &PostSummary::mediaType},
      {"type", &PostSummary::type},        {"site_name", &PostSummary::siteName},
      {"url", &PostSummary::url},          {"video_id", &PostSummary::videoID},
      {"video_tm", &PostSummary::videoTM},
  };
  return fields;
}

const std::vector<Field<Post>>& postFields() {
  static const std::vector<Field<Post>> fields = {
      {"identity", &Post::id}, {"homeId", &Post::homeID},        {"postAuth", &Post::postAuth},
      {"title", &Post::title}, {"summaryModel", &Post::summary}, {"createdDate", &Post::createdAt},
  };
  return fields;
}

const std::vector<Field<PostsResponse>>& pageFields() {
  static const std::vector<Field<PostsResponse>> fields = {
      {"postList", &PostsResponse::posts},
      {"searchType", &PostsResponse::searchType},
      {"totalCount", &PostsResponse::totalCount},
      {"lastdate", &PostsResponse::lastDate},
  };
  return fields;
}

// The field a key names: the one whose key matches exactly, else the first that matches without
// regard to ASCII case; fields.size() for none.
template <class Record>
std::size_t fieldFor(const std::vector<Field<Record>>& fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (text::equalIgnoringAsciiCase(fields[i].key, key)) return i;
  }
  return fields.size();
}

// A record and which of its fields the text assigned (bit i for fields[i]): a nested object only
// overwrites the fields it names.
template <class Record>
struct Partial {
  Record value;
  std::uint32_t assigned = 0;
};

// What reading one value gave. `wrongKind` fails the page unless a later member with the same
// key replaces the value; `stop` (broken JSON, too many posts) fails it at once.
enum class Got { value, null, wrongKind, stop };

// One distinct key of an object that names a field, holding its latest value.
struct Slot {
  std::string key;
  std::size_t field = 0;
  Got got = Got::null;
  std::variant<std::string, std::int64_t, Partial<PostSummary>, std::vector<Post>> value;
  std::string why;  // for wrongKind
};

// What a slot holds for a member of type T.
template <class T>
struct SlotType {
  using type = T;
};
template <>
struct SlotType<PostSummary> {
  using type = Partial<PostSummary>;
};

template <class MemberPointer>
struct MemberType;
template <class Record, class T>
struct MemberType<T Record::*> {
  using type = T;
};

// Reads one page straight from its text into records, without a tree.
class PageDecoder {
 public:
  explicit PageDecoder(std::string_view body) : in_(body) {}

  Result<PostsResponse> decode() {
    // Only the first value is read; whatever follows it is not looked at.
    Partial<PostsResponse> page;
    std::string why;
    switch (readObject(page, pageFields(), "the post list", why)) {
      case Got::stop:
        return Error{ErrorKind::badAnswer, "cannot decode the post list: " + stopped_};
      case Got::wrongKind:
        return Error{ErrorKind::badAnswer, why};
      default:
        return std::move(page.value);
    }
  }

 private:
  Got broken() {
    stopped_ = in_.error();
    return Got::stop;
  }

  // The value is of a kind its field cannot hold: skip it, checking it is well formed.
  Got wrongKind(std::string& why, std::string message) {
    why = std::move(message);
    return in_.skipValue() ? Got::wrongKind : broken();
  }

  // Nothing when the next value is of `kind` and is left to be read; otherwise what that value
  // gave: a null, broken text, or a value of another kind, which `message` describes (built
  // only then: this runs for every field of every post).
  template <class Message>
  std::optional<Got> expect(JsonReader::Kind kind, std::string& why, Message&& message) {
    const JsonReader::Kind next = in_.peek();
    if (next == kind) return std::nullopt;
    if (next == JsonReader::Kind::null) return in_.readLiteral() ? Got::null : broken();
    if (next == JsonReader::Kind::none) return broken();
    return wrongKind(why, message());
  }

  template <class Record>
  Got readObject(Partial<Record>& out, const std::vector<Field<Record>>& fields,
                 std::string_view what, std::string& why) {
    if (auto got = expect(JsonReader::Kind::object, why, [&] {
          return "cannot decode " + std::string(what) + ": not an object";
        })) {
      return *got;
    }
    in_.beginObject();
    // A key given twice counts once, with its last value: a repeated key replaces its slot's
    // value (a later null erases it, and a value of the wrong kind is forgiven when a later one
    // replaces it). The slots are assigned once the object has ended, in the order their keys
    // first appeared, nulls skipped, so that a record never holds half of two values.
    std::vector<Slot>& slots = slotsOf<Record>();
    slots.clear();
    std::map<std::string, std::size_t, std::less<>> slotOf;  // only for objects of many keys
    while (in_.nextKey(&key_)) {
      const std::size_t field = fieldFor(fields, key_);
      if (field == fields.size()) {
        if (!in_.skipValue()) return broken();
        continue;
      }
      Slot& slot = slots[slotFor(slots, slotOf, field)];
      slot.field = field;
      slot.got = std::visit(
          [&](auto member) {
            using T = typename SlotType<typename MemberType<decltype(member)>::type>::type;
            return read(slot.value.template emplace<T>(), fields[field].key, slot.why);
          },
          fields[field].member);
      if (slot.got == Got::stop) return Got::stop;
    }
    if (in_.failed()) return broken();
    for (Slot& slot : slots) {
      if (slot.got == Got::wrongKind) {
        why = std::move(slot.why);
        return Got::wrongKind;
      }
      if (slot.got == Got::value) assign(out, fields, slot);
    }
    return Got::value;
  }

  // The slot of key_, which names `field`, added when the key is new. Real objects name a handful
  // of keys, which a look along the slots finds faster than a map (a map node per key made up much
  // of a page's decoding); an object of many keys (thousands of case variants of one, from a
  // hostile service) gets a map, so that it costs no more than a log per key.
  std::size_t slotFor(std::vector<Slot>& slots,
                      std::map<std::string, std::size_t, std::less<>>& slotOf,
                      std::size_t field) const {
    const std::string& key = key_;
    if (slotOf.empty()) {
      // A key names one field, so only the slots of key_'s field can hold it.
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].field == field && slots[i].key == key) return i;
      }
      if (slots.size() < kSlotsLookedAlong) {
        slots.emplace_back().key = key;
        return slots.size() - 1;
      }
      for (std::size_t i = 0; i < slots.size(); ++i) slotOf.emplace(slots[i].key, i);
    }
    auto [at, fresh] = slotOf.try_emplace(key, slots.size());
    if (fresh) slots.emplace_back().key = key;
    return at->second;
  }

  // The slots of the object being read at each level, kept from one object to the next so
  // that their room is allocated once a page, not once an object. No record nests in one of
  // its own kind, so each level has one object open at a time.
  template <class Record>
  std::vector<Slot>& slotsOf() {
    if constexpr (std::is_same_v<Record, PostsResponse>) {
      return pageSlots_;
    } else if constexpr (std::is_same_v<Record, Post>) {
      return postSlots_;
    } else {
      static_assert(std::is_same_v<Record, PostSummary>);
      return summarySlots_;
    }
  }

  template <class Record>
  static void assign(Partial<Record>& out, const std::vector<Field<Record>>& fields, Slot& slot) {
    std::visit(
        [&](auto member) {
          using T = typename MemberType<decltype(member)>::type;
          auto& from = std::get<typename SlotType<T>::type>(slot.value);
          if constexpr (std::is_same_v<T, PostSummary>) {
            // A nested object was decoded into the field as it stood: what it leaves out stays.
            const auto& nested = summaryFields();
            for (std::size_t i = 0; i < nested.size(); ++i) {
              if (from.assigned & (1u << i)) {
                auto text = std::get<std::string PostSummary::*>(nested[i].member);
                out.value.*member.*text = std::move(from.value.*text);
              }
            }
          } else {
            out.value.*member = std::move(from);
          }
        },
        fields[slot.field].member);
    out.assigned |= 1u << slot.field;
  }

  Got read(std::string& out, std::string_view key, std::string& why) {
    if (auto got = expect(JsonReader::Kind::string, why, [&] {
          return "cannot decode \"" + std::string(key) + "\": not a string";
        })) {
      return *got;
    }
    return in_.readString(&out) ? Got::value : broken();
  }

  Got read(std::int64_t& out, std::string_view key, std::string& why) {
    if (auto got = expect(JsonReader::Kind::number, why, [&] {
          return "cannot decode \"" + std::string(key) + "\": not a number";
        })) {
      return *got;
    }
    std::optional<std::int64_t> number;
    if (!in_.readNumber(&number)) return broken();
    // A fraction, an exponent or a number past the signed 64-bit range fails the page.
    if (!number) {
      why = "cannot decode \"" + std::string(key) + "\": not a signed 64-bit integer";
      return Got::wrongKind;
    }
    out = *number;
    return Got::value;
  }

  Got read(Partial<PostSummary>& out, std::string_view key, std::string& why) {
    return readObject(out, summaryFields(), key, why);
  }

  Got read(std::vector<Post>& out, std::string_view key, std::string& why) {
    if (auto got = expect(JsonReader::Kind::array, why, [&] {
          return "cannot decode \"" + std::string(key) + "\": not an array";
        })) {
      return *got;
    }
    in_.beginArray();
    bool wrong = false;
    while (in_.nextElement()) {
      // A list with one bad post cannot be used: the rest is only checked.
      if (wrong) {
        if (!in_.skipValue()) return broken();
        continue;
      }
      // Every entry counts, also those of a list that a later key replaces, so that no page
      // can hold more posts than this in memory.
      if (++posts_ > kMaxPostsPerPage) {
        stopped_ = "the page lists more than " + std::to_string(kMaxPostsPerPage) + " posts";
        return Got::stop;
      }
      Partial<Post> post;  // a null entry is an empty post
      (void)in_.peek();
      const std::size_t start = in_.offset();
      Got got = readObject(post, postFields(), "post", why);
      if (got == Got::stop) return got;
      if (got == Got::wrongKind) {
        wrong = true;
      } else {
        post.value.record = in_.readSince(start);
        out.push_back(std::move(post.value));
      }
    }
    if (in_.failed()) return broken();
    return wrong ? Got::wrongKind : Got::value;
  }

  static constexpr std::size_t kSlotsLookedAlong = 16;

  JsonReader in_;
  std::vector<Slot> pageSlots_;
  std::vector<Slot> postSlots_;
  std::vector<Slot> summarySlots_;
  std::size_t posts_ = 0;
  std::string key_;  // the key being matched; copied before its value is read
  std::string stopped_;
};

}  // namespace

Result<PostsResponse> decodePostsResponse(std::string_view body) {
  return PageDecoder(body).decode();
}

namespace {

// Printable ASCII that stands as it is in a JSON line.
bool plainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void writeString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Most text is plain ASCII: it goes out a run at a time, not a byte at a time.
    std::size_t run = i;
    while (run < s.size() && plainAscii(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '<':
        out += "\\u003c";
        ++i;
        continue;
      case '>':
        out += "\\u003e";
        ++i;
        continue;
      case '&':
        out += "\\u0026";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    std::size_t n = text::scalarValueLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
}

void writeKey(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void writeField(std::string& out, std::string_view key, std::string_view value,
                bool first = false) {
  writeKey(out, key, first);
  writeString(out, value);
}

}  // namespace

std::string encodePost(const Post& post) {
  const auto& s = post.summary;
  std::string out;
  out.reserve(256);
  out += '{';
  writeField(out, "identity", post.id, true);
  writeField(out, "homeId", post.homeID);
  writeField(out, "postAuth", post.postAuth);
  writeField(out, "title", post.title);
  writeKey(out, "summaryModel");
  out += '{';
  writeField(out, "image", s.image, true);
  writeField(out, "media_type", s.mediaType);
  writeField(out, "type", s.type);
  writeField(out, "site_name", s.siteName);
  writeField(out, "url", s.url);
  writeField(out, "video_id", s.videoID);
  writeField(out, "video_tm", s.videoTM);
  out += '}';
  writeKey(out, "createdDate");
  out += std::to_string(post.createdAt);
  out += '}';
  return out;
}

}  // namespace tovrin
