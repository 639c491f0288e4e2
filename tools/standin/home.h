#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::standin {

// How many posts of each kind a generated home has. Photos are what is left over.
struct HomeShape {
  std::uint32_t posts = 100;
  std::uint32_t videos = 3;
  std::uint32_t privatePosts = 10;  // photos listed only to the logged-in owner
  std::uint32_t flash = 1;
  std::uint32_t text = 6;  // posts without media, which the client skips
  // Posts are this far apart and more, so that no two share a second in their file names.
  std::uint32_t hoursApart = 3;
};

enum class Kind : std::uint8_t { Photo, PrivatePhoto, Video, Flash, Text };

struct PostInfo {
  std::uint32_t number = 0;  // 1 for the oldest; the post's ID is this number in decimal
  Kind kind = Kind::Photo;
  bool jpeg = false;      // photo format; PNG otherwise
  bool withText = false;  // "image+text" rather than "image"
  std::int64_t createdMs = 0;
};

// A home with a fixed, seed-determined mix of posts. Only one byte per post is kept, so homes
// of a million posts are cheap; everything else about a post is worked out when asked for.
class Home {
 public:
  Home(std::string id, const HomeShape& shape, std::uint64_t seed);

  const std::string& id() const { return id_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(kinds_.size()); }
  std::uint64_t seed() const { return seed_; }

  // Post `number` (1 to size()).
  PostInfo post(std::uint32_t number) const;
  // The post that an ID names, if any.
  std::optional<std::uint32_t> find(std::string_view id) const;
  // The listing is newest first: up to `limit` post numbers below `below`, private posts
  // only `withPrivate`.
  std::vector<std::uint32_t> page(std::uint32_t below, std::size_t limit, bool withPrivate) const;
  std::uint32_t visibleCount(bool withPrivate) const;

 private:
  std::string id_;
  std::uint64_t seed_;
  std::vector<Kind> kinds_;  // index number - 1
  std::uint32_t private_ = 0;
  std::int64_t spacingSeconds_ = 0;
};

// A well-mixed 64-bit hash step (splitmix64), so that everything generated follows from the
// seed and the post alone.
std::uint64_t mix64(std::uint64_t x);
std::uint64_t hashText(std::string_view text);

}  // namespace tovrin::standin
