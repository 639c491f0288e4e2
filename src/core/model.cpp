#include "model.h"

#include <boost/json/parser.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <functional>

#include "url.h"

namespace tovrin {

namespace json = boost::json;

bool Post::HasImageToDownload() const {
  const auto& s = SummaryModel;
  return s.Type == "summary" && !s.Image.empty() &&
         (s.MediaType == "image" || s.MediaType == "image+text");
}

bool Post::HasVideoToDownload() const {
  return SummaryModel.Type == "media" && SummaryModel.MediaType == "video/nate";
}

std::string Post::DetailPage(std::string_view serviceBase) const {
  return std::string(serviceBase) + "/home/" + escapePathSegment(HomeID) + "/post/" +
         escapePathSegment(ID) + "/layer";
}

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A table of (JSON key, how to store its value) per record, so both records decode the
// same way.
template <class Record>
struct Field {
  std::string_view key;
  std::function<Status(Record&, const json::value&)> assign;
};

template <class Record>
Status decodeObject(const json::value& v, Record& into, const std::vector<Field<Record>>& fields,
                    std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Error{"cannot decode " + std::string(what) + ": not an object"};
  for (const auto& member : v.get_object()) {
    std::string_view key = member.key();
    const Field<Record>* match = nullptr;
    for (const auto& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (!match) {
      for (const auto& f : fields) {
        if (equalFold(f.key, key)) {
          match = &f;
          break;
        }
      }
    }
    if (!match || member.value().is_null()) continue;
    if (Status s = match->assign(into, member.value()); !s) return s;
  }
  return {};
}

template <class Record>
Field<Record> text(std::string_view key, std::string Record::*member) {
  return {key, [key, member](Record& r, const json::value& v) -> Status {
            if (!v.is_string()) {
              return Error{"cannot decode \"" + std::string(key) + "\": not a string"};
            }
            r.*member = std::string(v.get_string());
            return {};
          }};
}

template <class Record>
Field<Record> integer(std::string_view key, std::int64_t Record::*member) {
  return {key, [key, member](Record& r, const json::value& v) -> Status {
            // Only the int64 kind fits: a fraction, an exponent or a number past the signed
            // 64-bit range arrives as double or uint64 and fails the page.
            if (!v.is_int64()) {
              return Error{"cannot decode \"" + std::string(key) +
                           "\": not a signed 64-bit integer"};
            }
            r.*member = v.get_int64();
            return {};
          }};
}

const std::vector<Field<PostSummary>>& summaryFields() {
  static const std::vector<Field<PostSummary>> fields = {
      text("image", &PostSummary::Image),        text("media_type", &PostSummary::MediaType),
      text("type", &PostSummary::Type),          text("site_name", &PostSummary::SiteName),
      text("url", &PostSummary::URL),            text("video_id", &PostSummary::VideoID),
      text("video_tm", &PostSummary::VideoTM),
  };
  return fields;
}

const std::vector<Field<Post>>& postFields() {
  static const std::vector<Field<Post>> fields = {
      text("identity", &Post::ID),
      text("homeId", &Post::HomeID),
      text("postAuth", &Post::PostAuth),
      text("title", &Post::Title),
      {"summaryModel",
       [](Post& p, const json::value& v) {
         return decodeObject(v, p.SummaryModel, summaryFields(), "summaryModel");
       }},
      integer("createdDate", &Post::CreatedAt),
  };
  return fields;
}

const std::vector<Field<PostsResponse>>& pageFields() {
  static const std::vector<Field<PostsResponse>> fields = {
      {"postList",
       [](PostsResponse& r, const json::value& v) -> Status {
         if (!v.is_array()) return Error{"cannot decode \"postList\": not an array"};
         std::vector<Post> posts;
         posts.reserve(v.get_array().size());
         for (const auto& item : v.get_array()) {
           Post post;
           if (Status s = decodeObject(item, post, postFields(), "post"); !s) return s;
           posts.push_back(std::move(post));
         }
         r.PostList = std::move(posts);
         return {};
       }},
      text("searchType", &PostsResponse::SearchType),
      integer("totalCount", &PostsResponse::TotalCount),
      integer("lastdate", &PostsResponse::LastDate),
  };
  return fields;
}

}  // namespace

Result<PostsResponse> decodePostsResponse(std::string_view body) {
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  // The tree lives only until the page has been copied out of it: one arena for all of it
  // instead of an allocation per value.
  json::monotonic_resource arena;
  json::stream_parser parser({}, options);
  parser.reset(&arena);
  json::error_code ec;
  // write_some stops at the end of the first complete value; whatever follows is not read.
  parser.write_some(body.data(), body.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) return Error{"cannot decode the post list: " + ec.message()};
  json::value root = parser.release();
  PostsResponse page;
  if (Status s = decodeObject(root, page, pageFields(), "the post list"); !s) return s.error();
  return page;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n;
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
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

void writeString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '<': out += "\\u003c"; ++i; continue;
      case '>': out += "\\u003e"; ++i; continue;
      case '&': out += "\\u0026"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    std::size_t n = utf8Length(s, i);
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
  const auto& s = post.SummaryModel;
  std::string out;
  out.reserve(256);
  out += '{';
  writeField(out, "identity", post.ID, true);
  writeField(out, "homeId", post.HomeID);
  writeField(out, "postAuth", post.PostAuth);
  writeField(out, "title", post.Title);
  writeKey(out, "summaryModel");
  out += '{';
  writeField(out, "image", s.Image, true);
  writeField(out, "media_type", s.MediaType);
  writeField(out, "type", s.Type);
  writeField(out, "site_name", s.SiteName);
  writeField(out, "url", s.URL);
  writeField(out, "video_id", s.VideoID);
  writeField(out, "video_tm", s.VideoTM);
  out += '}';
  writeKey(out, "createdDate");
  out += std::to_string(post.CreatedAt);
  out += '}';
  return out;
}

}  // namespace tovrin
