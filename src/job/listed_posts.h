#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// whether it has a photo or a video), packed among the others: a list outruns its downloads, and
// a home of 100,000 photos would otherwise wait in memory as 100,000 whole posts (60 MB, where
// packed they take 4). The home and the start of the photo address, which the posts of a home
// share, are kept once.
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
  std::size_t size() const { return starts_.size(); }
  std::string id(std::size_t index) const;
  bool hasPhoto(std::size_t index) const;
  bool hasVideo(std::size_t index) const;

 private:
  void pack(const Post& post);
  Post unpack(std::size_t index) const;
  std::string_view entry(std::size_t index) const;

  std::mutex mutex_;
  ConditionVariable changed_;
  // The packed posts, one after another in blocks that never move, and where each one starts:
  // its block in the high half, its place in the low one.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
  std::vector<std::uint64_t> starts_;
  // What the posts share: the home ID and the photo address of the first post listed.
  std::string homeID_;
  std::string firstImage_;
  bool sharedKnown_ = false;
  bool closed_ = false;
  bool ready_ = false;  // the downloads may take the posts listed
};

}  // namespace tovrin::job
