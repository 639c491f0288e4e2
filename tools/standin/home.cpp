/*
 * Generates a home's posts from its ID, shape and seed. The constructor lays out and shuffles one
 * kind per post; post() hashes the seed with the number for the rest, so repeated calls agree.
 * find() turns an ID into a number that post() accepts, and page() walks the numbers downward,
 * skipping private posts unless asked for them.
 */
#include "standin/home.h"

#include <algorithm>
#include <charconv>

namespace tovrin::standin {
namespace {

// 2019-07-01 00:00:00 UTC: the oldest post is a little after this.
constexpr std::int64_t kEpochMs = 1561939200000;

}  // namespace

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::uint64_t hashText(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

Home::Home(std::string id, const HomeShape& shape, std::uint64_t seed)
    : id_(std::move(id)),
      seed_(mix64(seed ^ hashText(id_))),
      spacingSeconds_(std::int64_t{shape.hoursApart} * 3600) {
  kinds_.assign(shape.posts, Kind::Photo);
  std::size_t at = 0;
  // Overwrites photos from the front and stops at the end of the list, dropping any excess;
  // private_ is therefore counted afterwards, not taken from the shape.
  auto place = [&](Kind kind, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && at < kinds_.size(); ++i) kinds_[at++] = kind;
  };
  place(Kind::Video, shape.videos);
  place(Kind::PrivatePhoto, shape.privatePosts);
  place(Kind::Flash, shape.flash);
  place(Kind::Text, shape.text);
  private_ =
      static_cast<std::uint32_t>(std::count(kinds_.begin(), kinds_.end(), Kind::PrivatePhoto));
  // Fisher-Yates with our own generator: the same seed gives the same home everywhere.
  std::uint64_t state = seed_;
  for (std::size_t i = kinds_.size(); i > 1; --i) {
    state = mix64(state);
    std::swap(kinds_[i - 1], kinds_[state % i]);
  }
}

PostInfo Home::post(std::uint32_t number) const {
  PostInfo p;
  p.number = number;
  p.kind = kinds_.at(number - 1);
  std::uint64_t h = mix64(seed_ ^ (std::uint64_t{number} << 20));
  p.jpeg = h % 4 == 0;
  p.withText = (h >> 8) % 3 == 0;
  // The jitter stays below the spacing, so dates rise with the number: at 3 hours, post 1 falls 3
  // to 6 hours after kEpochMs and post 2 after that. The spacing is a divisor here and must not be
  // 0.
  auto jitter = static_cast<std::int64_t>((h >> 16) % static_cast<std::uint64_t>(spacingSeconds_));
  p.createdMs = kEpochMs + (static_cast<std::int64_t>(number) * spacingSeconds_ + jitter) * 1000;
  return p;
}

std::optional<std::uint32_t> Home::find(std::string_view id) const {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size() || n == 0 || n > size()) {
    return std::nullopt;
  }
  // Only the canonical spelling names a post: "007" is not post 7.
  if (id.front() == '0') return std::nullopt;
  return n;
}

std::vector<std::uint32_t> Home::page(std::uint32_t below, std::size_t limit,
                                      bool withPrivate) const {
  std::vector<std::uint32_t> out;
  // With 100 posts, a below of 5000 starts at 101 and yields 100 first; 0 or 1 yields nothing.
  for (std::uint32_t n = std::min(below, size() + 1); n > 1 && out.size() < limit;) {
    --n;
    if (withPrivate || kinds_[n - 1] != Kind::PrivatePhoto) out.push_back(n);
  }
  return out;
}

std::uint32_t Home::visibleCount(bool withPrivate) const {
  return withPrivate ? size() : size() - private_;
}

}  // namespace tovrin::standin
