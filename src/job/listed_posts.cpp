#include "job/listed_posts.h"

#include <algorithm>
#include <cstring>

namespace tovrin::job {
namespace {

// A packed post: its length, its kind, its date, its ID, its home ID (after a '1'; a '0' stands for
// the home the posts share), and its photo address as the length it shares with the first post's
// and the rest; each text after its length.
enum class Kind : char { photo = 'p', video = 'v' };

constexpr std::size_t kBlockBytes = 64u << 10;

void appendBytes(std::string& out, const void* bytes, std::size_t size) {
  out.append(static_cast<const char*>(bytes), size);
}

void appendField(std::string& out, std::string_view field) {
  const auto length = static_cast<std::uint32_t>(field.size());
  appendBytes(out, &length, sizeof length);
  out.append(field);
}

std::uint32_t takeLength(std::string_view& packed) {
  std::uint32_t length = 0;
  std::memcpy(&length, packed.data(), sizeof length);
  packed.remove_prefix(sizeof length);
  return length;
}

std::string_view takeField(std::string_view& packed) {
  const std::uint32_t length = takeLength(packed);
  const std::string_view field = packed.substr(0, length);
  packed.remove_prefix(length);
  return field;
}

std::size_t sharedStart(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
      a.begin());
}

}  // namespace

void ListedPosts::pack(const Post& post) {
  if (!sharedKnown_) {
    homeID_ = post.homeID;
    firstImage_ = post.summary.image;
    sharedKnown_ = true;
  }
  const std::string_view image = post.summary.image;
  const std::size_t shared = sharedStart(image, firstImage_);
  std::string packed(sizeof(std::uint32_t), '\0');  // its length, once it is known
  packed += static_cast<char>(post.hasVideo() ? Kind::video : Kind::photo);
  appendBytes(packed, &post.createdAt, sizeof post.createdAt);
  appendField(packed, post.id);
  const bool ownHome = post.homeID != homeID_;
  packed += ownHome ? '1' : '0';
  if (ownHome) appendField(packed, post.homeID);
  const auto sharedLength = static_cast<std::uint32_t>(shared);
  appendBytes(packed, &sharedLength, sizeof sharedLength);
  appendField(packed, image.substr(shared));
  const auto length = static_cast<std::uint32_t>(packed.size() - sizeof(std::uint32_t));
  std::memcpy(packed.data(), &length, sizeof length);
  // A post as long as a block or longer (a hostile address) has a block of its own.
  if (blocks_.empty() || blockUsed_ + packed.size() > blockSize_) {
    blockSize_ = std::max(kBlockBytes, packed.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  std::memcpy(blocks_.back().get() + blockUsed_, packed.data(), packed.size());
  starts_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | blockUsed_);
  blockUsed_ += packed.size();
}

std::string_view ListedPosts::entry(std::size_t index) const {
  const std::uint64_t start = starts_[index];
  std::string_view at(blocks_[start >> 32].get() + (start & 0xffffffffu), sizeof(std::uint32_t));
  const std::uint32_t length = takeLength(at);
  return std::string_view(at.data(), length);
}

// The post as a download reads it: with the summary's kind made again from what was kept, so
// that hasPhoto() and hasVideo() say what they said of the post as listed.
Post ListedPosts::unpack(std::size_t index) const {
  std::string_view packed = entry(index);
  Post post;
  const auto kind = static_cast<Kind>(packed.front());
  packed.remove_prefix(1);
  std::memcpy(&post.createdAt, packed.data(), sizeof post.createdAt);
  packed.remove_prefix(sizeof post.createdAt);
  post.id = takeField(packed);
  const bool ownHome = packed.front() == '1';
  packed.remove_prefix(1);
  post.homeID = ownHome ? std::string(takeField(packed)) : homeID_;
  const std::uint32_t shared = takeLength(packed);
  post.summary.image = firstImage_.substr(0, shared);
  post.summary.image += takeField(packed);
  if (kind == Kind::video) {
    post.summary.type = "media";
    post.summary.mediaType = "video/nate";
  } else {
    post.summary.type = "summary";
    post.summary.mediaType = "image";
  }
  return post;
}

void ListedPosts::add(const std::vector<Post>& page) {
  std::lock_guard lock(mutex_);
  for (const Post& post : page) {
    if (post.hasPhoto() || post.hasVideo()) pack(post);
  }
  ready_ = ready_ || starts_.size() >= kLongList;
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
  changed_.wait(lock, stop, [&] { return ready_ && (index < starts_.size() || closed_); });
  if (index >= starts_.size()) return std::nullopt;
  return unpack(index);
}

std::string ListedPosts::id(std::size_t index) const {
  std::string_view packed = entry(index);
  packed.remove_prefix(1 + sizeof(std::int64_t));
  return std::string(takeField(packed));
}

bool ListedPosts::hasPhoto(std::size_t index) const {
  return static_cast<Kind>(entry(index).front()) == Kind::photo;
}

bool ListedPosts::hasVideo(std::size_t index) const {
  return static_cast<Kind>(entry(index).front()) == Kind::video;
}

}  // namespace tovrin::job
