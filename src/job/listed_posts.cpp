#include "job/listed_posts.h"

#include <cstring>

namespace tovrin::job {
namespace {

// A packed post: its kind, its date, then its ID, home ID and photo address, the first two
// each after its length.
enum class Kind : char { photo = 'p', video = 'v' };

void appendField(std::string& packed, std::string_view field) {
  const auto length = static_cast<std::uint32_t>(field.size());
  packed.append(reinterpret_cast<const char*>(&length), sizeof length);
  packed.append(field);
}

std::string_view takeField(std::string_view& packed) {
  std::uint32_t length = 0;
  std::memcpy(&length, packed.data(), sizeof length);
  const std::string_view field = packed.substr(sizeof length, length);
  packed.remove_prefix(sizeof length + length);
  return field;
}

std::string pack(const Post& post) {
  std::string packed;
  packed.reserve(1 + sizeof post.createdAt + 8 + post.id.size() + post.homeID.size() +
                 post.summary.image.size());
  packed += static_cast<char>(post.hasVideo() ? Kind::video : Kind::photo);
  packed.append(reinterpret_cast<const char*>(&post.createdAt), sizeof post.createdAt);
  appendField(packed, post.id);
  appendField(packed, post.homeID);
  packed += post.summary.image;
  return packed;
}

// The post as a download reads it: with the summary's kind made again from what was kept, so
// that hasPhoto() and hasVideo() say what they said of the post as listed.
Post unpack(std::string_view packed) {
  Post post;
  const auto kind = static_cast<Kind>(packed.front());
  packed.remove_prefix(1);
  std::memcpy(&post.createdAt, packed.data(), sizeof post.createdAt);
  packed.remove_prefix(sizeof post.createdAt);
  post.id = takeField(packed);
  post.homeID = takeField(packed);
  post.summary.image = packed;
  if (kind == Kind::video) {
    post.summary.type = "media";
    post.summary.mediaType = "video/nate";
  } else {
    post.summary.type = "summary";
    post.summary.mediaType = "image";
  }
  return post;
}

}  // namespace

void ListedPosts::add(const std::vector<Post>& page) {
  std::lock_guard lock(mutex_);
  for (const Post& post : page) {
    if (post.hasPhoto() || post.hasVideo()) packed_.push_back(pack(post));
  }
  ready_ = ready_ || packed_.size() >= kLongList;
  if (ready_) changed_.notify_all();
}

void ListedPosts::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_ = true;
  changed_.notify_all();
}

std::optional<Post> ListedPosts::at(std::size_t index, const StopToken& stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return ready_ && (index < packed_.size() || closed_); });
  if (index >= packed_.size()) return std::nullopt;
  return unpack(packed_[index]);
}

std::string ListedPosts::id(std::size_t index) const {
  std::string_view packed = packed_[index];
  packed.remove_prefix(1 + sizeof(std::int64_t));
  return std::string(takeField(packed));
}

bool ListedPosts::hasPhoto(std::size_t index) const {
  return static_cast<Kind>(packed_[index].front()) == Kind::photo;
}

bool ListedPosts::hasVideo(std::size_t index) const {
  return static_cast<Kind>(packed_[index].front()) == Kind::video;
}

}  // namespace tovrin::job
