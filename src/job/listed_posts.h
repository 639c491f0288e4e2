#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "core/model.h"
#include "core/stop_token.h"

namespace tovrin::job {

// The posts with media, in list order, handed to the downloads page by page while the rest of
// the list is still being read, once a long list shows: the first photos are on their way long
// before the last page is in. A short list (a few round trips) is read whole first, so that its
// run goes exactly as it always has.
class ListedPosts {
 public:
  // Ten pages of the service's thirty posts.
  static constexpr std::size_t kLongList = 300;

  // The posts of one page that have a photo or a video, without the records the download has no
  // use for.
  void add(std::vector<Post>& page) {
    std::lock_guard lock(mutex_);
    for (Post& post : page) {
      if (!post.hasPhoto() && !post.hasVideo()) continue;
      std::string record = std::move(post.record);
      posts_.push_back(post);
      post.record = std::move(record);
    }
    ready_ = ready_ || posts_.size() >= kLongList;
    if (ready_) changed_.notify_all();
  }
  // The list is read: nothing more comes.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_ = true;
    changed_.notify_all();
  }
  // Every post listed; once the list is closed, and every download has ended.
  const std::deque<Post>& all() const { return posts_; }
  // The post at `index` once it is listed; null when the list ended before it, or on a stop. A
  // post stays where it is while more are added.
  const Post* at(std::size_t index, const StopToken& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return ready_ && (index < posts_.size() || closed_); });
    return index < posts_.size() ? &posts_[index] : nullptr;
  }

 private:
  std::mutex mutex_;
  ConditionVariable changed_;
  std::deque<Post> posts_;
  bool closed_ = false;
  bool ready_ = false;  // the downloads may take the posts listed
};

}  // namespace tovrin::job
