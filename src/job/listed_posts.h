#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/stop_token.h"

namespace tovrin::job {

// The posts with media, in list order, handed to the downloads page by page while the rest of
// the list is still being read, once a long list shows: the first photos are on their way long
// before the last page is in. A short list (a few round trips) is read whole first, so that its
// run goes exactly as it always has.
//
// A post waits here as the little its download needs (its ID, home, date and photo address, and
// whether it has a photo or a video), packed in one string: a list outruns its downloads, and a
// home of 100,000 photos would otherwise wait in memory as 100,000 whole posts.
class ListedPosts {
 public:
  // Ten pages of the service's thirty posts.
  static constexpr std::size_t kLongList = 300;

  // The posts of one page that have a photo or a video.
  void add(const std::vector<Post>& page);
  // The list is read: nothing more comes.
  void close();
  // The post at `index` once it is listed, as much of it as a download uses; nothing when the
  // list ended before it, or on a stop.
  std::optional<Post> at(std::size_t index, const StopToken& stop);

  // What the run's end reads of the list, once it is closed and every download has ended.
  std::size_t size() const { return packed_.size(); }
  std::string id(std::size_t index) const;
  bool hasPhoto(std::size_t index) const;
  bool hasVideo(std::size_t index) const;

 private:
  std::mutex mutex_;
  ConditionVariable changed_;
  std::deque<std::string> packed_;
  bool closed_ = false;
  bool ready_ = false;  // the downloads may take the posts listed
};

}  // namespace tovrin::job
