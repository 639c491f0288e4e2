/*
 * Gives the part file of a broken-off transfer its name, measures and removes it, and reads from
 * an answer's head what going on from it depends on. The name follows from post and kind alone, so
 * no lookup is needed to find the file again. Names are built and recognised here by the same
 * prefix, suffix and digit count, which must change together. A header that is missing or
 * malformed yields an empty result, not an error.
 */
#include "partial_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "download.h"
#include "text.h"

namespace tovrin {
namespace {

constexpr std::string_view kPartPrefix = ".tovrin-part-";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kPartDigits = 16;

// A decimal number taking all of `text`; nothing for anything else, or one that overflows.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops quietly at the first character that is no digit, so "12a" is caught only by
  // comparing the end. It takes no sign or leading space for an unsigned number either.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string partFileName(const std::string& postID, MediaKind kind) {
  // FNV-1a of 64 bits, as distinctName's: the same digits everywhere, and no secret to keep.
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      // Without the cast, bytes above 127 would be sign-extended where char is signed, and the
      // name would differ between platforms.
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
  };
  add(postID);
  // A zero byte keeps the ID from running into the kind. The length is given because a view of
  // "\0" alone would be empty.
  add(std::string_view("\0", 1));
  add(kind == MediaKind::video ? "video" : "photo");
  char digits[32];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kPartPrefix) + digits + std::string(kPartSuffix);
}

bool isPartFileName(std::string_view name) {
  if (!name.starts_with(kPartPrefix) || !name.ends_with(kPartSuffix)) return false;
  // Prefix and suffix cannot overlap, the prefix having no dot after its first character, so both
  // cuts stay within the name.
  name.remove_prefix(kPartPrefix.size());
  name.remove_suffix(kPartSuffix.size());
  return name.size() == kPartDigits &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::uint64_t> keptBytes(const SaveFolder& folder, const std::string& name) {
  struct stat st {};
  // A symbolic link is not followed and so is no regular file: it counts as no part. An empty part
  // gives 0, not nothing.
  if (::fstatat(folder.fd, folder.at(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void removePart(const SaveFolder& folder, const std::string& name) {
  // The check keeps a wrong name from deleting some other file in the folder.
  if (isPartFileName(name)) ::unlinkat(folder.fd, folder.at(name).c_str(), 0);
}

std::string validatorOf(const http::ResponseHead& head) {
  if (auto tag = http::findHeader(head.headers, "ETag"); tag && !tag->empty()) return *tag;
  if (auto modified = http::findHeader(head.headers, "Last-Modified")) return *modified;
  return {};
}

std::optional<ContentRange> contentRangeOf(const http::ResponseHead& head) {
  auto value = http::findHeader(head.headers, "Content-Range");
  if (!value) return std::nullopt;
  std::string_view text(*value);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = number(text.substr(0, dash));
  auto last = number(text.substr(dash + 1, slash - dash - 1));
  auto total = number(text.substr(slash + 1));
  // The last position is inclusive, so it must stay below the total. A total of "*" is no number
  // and is refused too.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

bool isEncoded(const http::ResponseHead& head) {
  auto encoding = http::findHeader(head.headers, "Content-Encoding");
  return encoding && !encoding->empty() && text::lowerAscii(*encoding) != "identity";
}

std::optional<std::uint64_t> announcedLength(const http::ResponseHead& head) {
  if (isEncoded(head)) return std::nullopt;
  auto length = http::findHeader(head.headers, "Content-Length");
  return length ? number(*length) : std::nullopt;
}

}  // namespace tovrin
