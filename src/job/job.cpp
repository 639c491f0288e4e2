#include "job/job.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/download.h"
#include "core/media_file.h"

namespace tovrin::job {
namespace {

// The service gets at most this many media requests from one job at a time.
constexpr std::size_t kDownloadSlots = 10;

// Passes the run's events on until the program asks to stop; from then on only RunStopped.
// The pager and the downloader speak through it too.
class Emitter final : public ListingObserver, public TransferObserver {
 public:
  Emitter(Observer& observer, std::stop_token stop) : observer_(observer), stop_(std::move(stop)) {}

  void emit(const Event& event) const {
    if (!stop_.stop_requested()) observer_.onEvent(event);
  }
  bool stopped() const { return stop_.stop_requested(); }
  void emitStopped() const { observer_.onEvent(RunStopped{}); }

  void pageListed(std::vector<Post> page) override { emit(PageListed{std::move(page)}); }
  void transferStarted(const Post& post, MediaKind kind) override {
    emit(TransferStarted{post.id, kind});
  }
  void bytesReceived(const Post& post, MediaKind kind, std::size_t bytes) override {
    emit(BytesReceived{post.id, kind, bytes});
  }

 private:
  Observer& observer_;
  const std::stop_token stop_;
};

// What the workers have done, added up as they finish.
class Tally {
 public:
  void add(const MediaOutcome& outcome) {
    std::lock_guard lock(mutex_);
    if (const auto* saved = std::get_if<SavedFile>(&outcome)) {
      ++summary_.saved;
      summary_.bytes += saved->bytes;
    } else if (std::holds_alternative<Skipped>(outcome)) {
      ++summary_.skipped;
    } else {
      ++summary_.failed;
    }
  }
  RunSummary summary(std::size_t posts) const {
    std::lock_guard lock(mutex_);
    RunSummary s = summary_;
    s.posts = posts;
    return s;
  }

 private:
  mutable std::mutex mutex_;
  RunSummary summary_;
};

// One worker: takes posts in list order until none are left or the program asks to stop.
// Holding a worker is holding one of the download slots.
void work(const std::vector<Post>& posts, std::atomic<std::size_t>& next,
          const Downloader& downloader, const Emitter& emitter, Tally& tally,
          analytics::Analytics& reporter) {
  for (;;) {
    const std::size_t i = next.fetch_add(1);
    if (i >= posts.size() || emitter.stopped()) return;
    const Post& post = posts[i];
    emitter.emit(PostStarted{post.id});
    PostFinished finished{post.id, {}};
    auto download = [&](MediaKind kind, const char* label, auto fetch) {
      // A stop ends the post where it stands: no further medium is asked for, nor reported.
      if (emitter.stopped()) return;
      (void)reporter.event("download", label, post.id);
      MediaOutcome outcome = (downloader.*fetch)(post);
      tally.add(outcome);
      emitter.emit(MediaFinished{post.id, kind, outcome});
      finished.media.push_back({kind, std::move(outcome)});
    };
    if (post.hasPhoto()) download(MediaKind::photo, "photo", &Downloader::downloadPhoto);
    if (post.hasVideo()) download(MediaKind::video, "video", &Downloader::downloadVideo);
    emitter.emit(finished);
  }
}

}  // namespace

Status makeFolders(const std::string& path, mode_t mode) {
  if (path.find('\0') != std::string::npos) {
    return Error{ErrorKind::input, "mkdir: the path holds a NUL"};
  }
  for (std::size_t at = 1;; ++at) {
    at = path.find('/', at);
    std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return systemError("mkdir " + prefix, errno);
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error{ErrorKind::disk, "mkdir " + path + ": not a folder"};
  }
  return {};
}

Status runBackup(const Home& home, const JobContext& ctx) {
  Emitter emitter(ctx.observer, ctx.stop);
  auto stopped = [&emitter]() -> Status {
    emitter.emitStopped();
    return Error{ErrorKind::stopped, "stopped"};
  };
  auto failed = [&](RunStep step, Error error) -> Status {
    if (emitter.stopped()) return stopped();
    emitter.emit(RunFailed{step, error});
    return error;
  };

  if (Status made = makeFolders(home.folder, kFolderMode); !made) {
    return failed(RunStep::folder, made.error());
  }
  removeAbandonedTempFiles(home.folder + "/");

  ServiceClient api(home.id, ctx.service);
  api.setListingObserver(&emitter);
  if (!home.cookie.empty()) api.setCookie(home.cookie);
  api.setStopToken(ctx.stop);

  PostListResult listed = api.listPosts("", 0, {});
  if (listed.error) return failed(RunStep::listing, *listed.error);
  if (emitter.stopped()) return stopped();

  const std::vector<Post>& posts = listed.posts;
  const std::size_t total = posts.size();
  (void)ctx.reporter.event("download", "total", std::to_string(total));
  emitter.emit(ListComplete{total});

  const Downloader downloader(api, home.folder + "/", &emitter);
  Tally tally;
  {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < std::min(kDownloadSlots, total); ++w) {
      workers.emplace_back([&] { work(posts, next, downloader, emitter, tally, ctx.reporter); });
    }
  }  // joins every worker
  if (emitter.stopped()) return stopped();

  emitter.emit(RunFinished{tally.summary(total)});
  (void)ctx.reporter.event("download", "complete", "");
  return {};
}

}  // namespace tovrin::job
