#include "job/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/download.h"
#include "core/media_file.h"
#include "job/held_events.h"
#include "job/listed_posts.h"
#include "platform/sync_files.h"
#include "platform/write_confirmation.h"

namespace tovrin::job {
namespace {

// The service gets at most this many media requests from one job at a time.
constexpr std::size_t kDownloadSlots = 10;

// What the photo managers' sidecars add to the name of the medium they describe.
constexpr std::string_view kSidecarSuffix = ".xmp";

// A service that has failed this many posts in a row by transport is taken as gone: ten covers
// one round of the ten slots all failing together, so a single dropped connection or a brief
// outage that the retries ride out never stops a run, while a service that went away costs ten
// posts' failures rather than the rest of the list's.
constexpr std::size_t kUnreachableAfterPosts = 10;

// The text of a medium or a post that came after the downloads stopped, as the catalogue records
// it; what the user reads is worded from the reason's kind.
std::string notTried(ErrorKind stop) {
  switch (stop) {
    case ErrorKind::diskFull:
      return "not tried: the disk is full";
    case ErrorKind::network:
      return "not tried: the service cannot be reached";
    case ErrorKind::busy:
      return "not tried: the service asked the run to wait";
    default:
      return "not tried: the folder cannot be written";
  }
}

// Whether a medium failed for the connection itself (refused, reset, timed out or stalled), the
// retries done: what a service that went away looks like.
bool failedByTransport(const MediaOutcome& outcome) {
  const Error* error = failureOf(outcome);
  return error && (error->kind == ErrorKind::network || error->kind == ErrorKind::timeout);
}

NotSavedReason untriedReason(ErrorKind stop) {
  return {NotSavedWhy::notTried, stop, 0, notTried(stop)};
}

// Why a medium that was not saved keeps its post from being saved; `untried`: it was never asked
// for, the writes having stopped first.
NotSavedReason reasonOf(const MediaOutcome& outcome, bool untried) {
  if (const auto* refused = std::get_if<Refused>(&outcome)) {
    return {NotSavedWhy::refused, ErrorKind::network, refused->status, whyNotSaved(outcome)};
  }
  const Error* error = failureOf(outcome);
  const ErrorKind kind = error ? error->kind : ErrorKind::disk;
  if (untried) return untriedReason(kind);
  return {NotSavedWhy::failed, kind, 0, whyNotSaved(outcome)};
}

// Passes the run's events on until the program asks to stop; from then on only RunStopped.
// The pager and the downloader speak through it too.
// Set on the threads that download a run's posts: what they tell is held while the list is
// still being read.
thread_local bool onDownloadThread = false;

class Emitter final : public ListingObserver, public TransferObserver, public PaceObserver {
 public:
  Emitter(Observer& observer, StopToken stop) : observer_(observer), stop_(std::move(stop)) {}

  void emit(const Event& event) const {
    if (stop_.stop_requested()) return;
    if (onDownloadThread && held_ && held_->holding() && held_->hold(event)) return;
    observer_.onEvent(event);
  }
  // The pages go to `listed` as they come, and the downloads' events wait in `held` until the
  // list is complete.
  void downloadWhileListing(ListedPosts& listed, HeldEvents& held) {
    listed_ = &listed;
    held_ = &held;
  }
  bool stopped() const { return stop_.stop_requested(); }
  const StopToken& stopToken() const { return stop_; }
  // Said whatever the stop: what the disk confirmed is what a stopped run saved too.
  void emitSynced(const FilesSynced& synced) const { observer_.onEvent(synced); }
  void emitStopped(std::optional<RunSummary> soFar = {}) const {
    observer_.onEvent(RunStopped{std::move(soFar)});
  }

  void pageListed(std::vector<Post> page) override {
    if (listed_) listed_->add(page);
    emit(PageListed{std::move(page)});
  }
  void transferStarted(const Post& post, MediaKind kind) override {
    emit(TransferStarted{post.id, kind});
  }
  void bytesReceived(const Post& post, MediaKind kind, std::size_t bytes) override {
    emit(BytesReceived{post.id, kind, bytes});
  }
  void retryWaiting(const Post& post, MediaKind kind, int retry,
                    std::chrono::milliseconds delay) override {
    emit(RetryWaiting{post.id, kind, retry, delay});
  }
  void slowedDown(std::chrono::milliseconds wait) override { emit(SlowDownAsked{wait}); }
  void waitTooLong(std::chrono::system_clock::time_point until) override {
    emit(WaitTooLong{until});
  }
  void resumeRefused(const Post& post, MediaKind kind) override {
    emit(ResumeRefused{post.id, kind});
  }

 private:
  Observer& observer_;
  const StopToken stop_;
  ListedPosts* listed_ = nullptr;
  HeldEvents* held_ = nullptr;
};

// What the workers have done, post by post, added up as they finish.
class Tally {
 public:
  // The posts are counted as they are listed, by their place in the list.
  Tally() = default;

  // `untried`: the media of the post never asked for, as the writes had stopped.
  void add(std::size_t index, const PostFinished& post,
           const std::vector<MediaKind>& untried = {}) {
    Outcome outcome{Kind::saved, {}, 0};
    bool anySaved = false;
    for (const MediaResult& m : post.media) {
      // Cut off by the program's stop: not a failure of the post, and not done either.
      if (const Error* error = failureOf(m.outcome); error && error->kind == ErrorKind::stopped) {
        return;
      }
      if (const auto* saved = std::get_if<SavedFile>(&m.outcome)) {
        anySaved = true;
        outcome.bytes += saved->bytes;
      } else if (notSaved(m.outcome) && outcome.kind != Kind::failed) {
        const bool neverAsked = std::find(untried.begin(), untried.end(), m.kind) != untried.end();
        outcome = {Kind::failed, reasonOf(m.outcome, neverAsked), outcome.bytes};
      }
    }
    if (outcome.kind != Kind::failed && !anySaved) outcome.kind = Kind::skipped;
    std::lock_guard lock(mutex_);
    set(index, std::move(outcome));
  }

  // The disk did not confirm what the run wrote (`failure`): every post counted as saved is not.
  // The posts it was, in list order.
  std::vector<std::string> unconfirm(const ListedPosts& posts, const Error& failure) {
    std::vector<std::string> unconfirmed;
    std::lock_guard lock(mutex_);
    const NotSavedReason reason{NotSavedWhy::unconfirmed, failure.kind, 0, failure.message};
    for (std::size_t i = 0; i < posts.size() && i < counted_.size(); ++i) {
      if (counted_[i].kind != Kind::saved) continue;
      set(i, {Kind::failed, reason, 0});
      unconfirmed.push_back(posts.id(i));
    }
    return unconfirmed;
  }

  // The posts finished so far, as a run that stopped counts them.
  RunSummary summarySoFar(const ListedPosts& posts) const {
    RunSummary s = summary(posts, ErrorKind::stopped);
    std::lock_guard lock(mutex_);
    s.posts = 0;
    s.notSaved.clear();
    s.failed = 0;
    for (std::size_t i = 0; i < posts.size(); ++i) {
      const Counted o = countedOf(i);
      if (o.kind == Kind::untried) continue;
      ++s.posts;
      if (o.kind == Kind::failed) {
        ++s.failed;
        s.notSaved.push_back({posts.id(i), reasons_.at(i)});
      }
    }
    return s;
  }

  // Every post without an outcome was never tried: the writes stopped first, for `stop`.
  RunSummary summary(const ListedPosts& posts, ErrorKind stop) const {
    std::lock_guard lock(mutex_);
    RunSummary s;
    s.posts = posts.size();
    for (std::size_t i = 0; i < posts.size(); ++i) {
      const Counted o = countedOf(i);
      s.bytes += o.bytes;
      if (o.kind == Kind::saved) {
        ++s.saved;
      } else if (o.kind == Kind::skipped) {
        ++s.skipped;
      } else {
        ++s.failed;
        s.notSaved.push_back(
            {posts.id(i), o.kind == Kind::failed ? reasons_.at(i) : untriedReason(stop)});
      }
    }
    return s;
  }

 private:
  enum class Kind : std::uint8_t { untried, saved, skipped, failed };
  struct Outcome {
    Kind kind = Kind::untried;
    NotSavedReason reason;
    std::uint64_t bytes = 0;
  };
  // What is kept of every post: a home of 100,000 photos keeps 100,000 of them. The reasons of
  // the few that failed are kept apart.
  struct Counted {
    std::uint64_t bytes = 0;
    Kind kind = Kind::untried;
  };
  // With the lock held.
  void set(std::size_t i, Outcome outcome) {
    if (i >= counted_.size()) counted_.resize(i + 1);
    counted_[i] = {outcome.bytes, outcome.kind};
    if (outcome.kind == Kind::failed) {
      reasons_.insert_or_assign(i, std::move(outcome.reason));
    } else {
      reasons_.erase(i);
    }
  }
  // With the lock held. A post no download has taken yet is untried.
  Counted countedOf(std::size_t i) const { return i < counted_.size() ? counted_[i] : Counted{}; }

  mutable std::mutex mutex_;
  std::vector<Counted> counted_;
  std::map<std::size_t, NotSavedReason> reasons_;  // of the posts that failed
};

// The names in a folder, temporary files left out, to find a post's saved file in it.
class SavedFiles {
 public:
  // A folder that cannot be read, at its start or part-way (a failing disk or share), gives the
  // names read before the failure: a post not found among them is fetched again, which costs a
  // transfer and loses nothing. Read by a descriptor of its own: the folder's keeps the place
  // its reading has come to, and is the run's to keep.
  static SavedFiles in(const SaveFolder& folder) {
    SavedFiles files;
    files.folder_ = folder;
    const int listed =
        ::openat(folder.fd, folder.at(".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return files;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
      ::close(listed);
      return files;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != ".." && !isTemporaryName(name)) files.names_.emplace(name);
    }
    ::closedir(dir);
    return files;
  }
  // The paths of the files that bear the post's name, whatever their extension, and hold
  // something: regular files (or links to one) of at least one byte. An empty file, a folder or
  // a dangling link under that name is what a run cut off or a stranger left, and the post is
  // fetched again. The name up to the extension ends with the ID and its ".", so that post "p1"
  // never takes "p10"'s file for its own. A sidecar beside a medium is not the medium: with the
  // photo gone, the post is fetched again.
  std::vector<std::string> of(const Post& post) const {
    std::vector<std::string> found;
    auto stem = mediaFileName(post.homeID, post.createdAt, post.id, "");
    if (!stem) return found;
    for (auto name = names_.lower_bound(stem.value());
         name != names_.end() && name->starts_with(stem.value()); ++name) {
      if (name->ends_with(kSidecarSuffix)) continue;
      struct stat st {};
      if (::fstatat(folder_.fd, folder_.at(*name).c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
          st.st_size > 0) {
        found.push_back(folder_.shown(*name));
      }
    }
    return found;
  }

  // The paths of the record's files of a post when each is a regular file of the size it was
  // saved with and no check found it changed; empty when one is not, or the record has none.
  std::vector<std::string> recorded(const std::vector<RecordedFile>& files) const {
    std::vector<std::string> found;
    for (const RecordedFile& file : files) {
      struct stat st {};
      if (file.changed || ::fstatat(folder_.fd, folder_.at(file.name).c_str(), &st, 0) != 0 ||
          !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.bytes) {
        return {};
      }
      found.push_back(folder_.shown(file.name));
    }
    return found;
  }

 private:
  SaveFolder folder_;
  std::set<std::string, std::less<>> names_;
};

// The names of the run's files and the post each belongs to, shared by its workers: seeded from
// the record and claimed as media are saved, so that no post's file takes the place of
// another's (posts "a/b" and "a_b" of the same second take one name on their own). A name on
// disk that neither knows is taken for the post's own, saved by a program that kept no record.
class NameRegistry final : public MediaNames {
 public:
  explicit NameRegistry(const SavedRecord* record) {
    if (!record) return;
    record->forEachFile([this](const std::string& postID, const RecordedFile& file) {
      // A name that several posts held (as an older program saved them) stays the first's.
      owners_.emplace(hashOf(file.name), hashOf(postID));
      if (file.kind) earlier_.insert_or_assign({postID, *file.kind}, file.name);
    });
  }

  std::string claim(const Post& post, MediaKind /*kind*/, const std::string& plain) override {
    const std::uint64_t owner = hashOf(post.id);
    std::lock_guard lock(mutex_);
    std::string name = plain;
    for (unsigned round = 0;; ++round) {
      const auto [held, claimed] = owners_.emplace(hashOf(name), owner);
      if (claimed || held->second == owner) return name;
      name = distinctName(plain, post.id, round);
    }
  }

  std::string earlier(const Post& post, MediaKind kind) const override {
    const auto found = earlier_.find({post.id, kind});  // not changed after the seeding
    if (found == earlier_.end()) return {};
    std::lock_guard lock(mutex_);
    const auto owner = owners_.find(hashOf(found->second));
    return owner != owners_.end() && owner->second == hashOf(post.id) ? found->second
                                                                      : std::string();
  }

 private:
  // Names and owners are kept as 64-bit hashes, a tenth of the memory of the texts for a home of
  // 100,000 photos. Two names that shared one would only make the second post's name a distinct
  // one; two posts that shared one and a name could at worst meet at one name, where the commit
  // keeps the earlier file as a version rather than replace it.
  static std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::uint64_t> owners_;  // name: post ID
  std::map<std::pair<std::string, MediaKind>, std::string> earlier_;
};

// Whether the post now stands for other media than its recorded files: a photo of another
// address (edited on the service, under the same ID), or a kind of medium it no longer has. A
// file the record knows no address of (an older catalogue's) or no kind of (found by name) is
// taken as it is.
bool movedOn(const Post& post, const std::vector<RecordedFile>& files) {
  for (const RecordedFile& file : files) {
    if (!file.kind) continue;
    if (*file.kind == MediaKind::photo) {
      if (!post.hasPhoto()) return true;
      if (!file.source.empty() && file.source != post.summary.image) return true;
    } else if (!post.hasVideo()) {
      return true;
    }
  }
  return false;
}

// What an incremental run finds of the post: the files it takes for the post's own, which are then
// not fetched again (none: the post is fetched), and whether the record knew the post. The
// record knows a post by its ID, whatever name its file took (the name's time stamp follows the
// time zone of the run that saved it); a post it does not know is looked for by name, as saved
// by a program that kept no record.
AlreadySaved findSaved(const Post& post, const SavedFiles& saved, const SavedRecord* record) {
  std::vector<RecordedFile> known;
  if (record) known = record->filesOf(post.id);
  AlreadySaved found{post.id, {}, !known.empty()};
  found.files = found.recorded ? saved.recorded(known) : saved.of(post);
  if (movedOn(post, known)) found.files.clear();
  return found;
}

// What the workers of one run share.
struct Work {
  ListedPosts& listed;
  HeldEvents& held;
  const SavedFiles* saved;    // null: every post is fetched
  const SavedRecord* record;  // null: files are found by name alone
  std::atomic<std::size_t> next{0};
  // Set by the first write that fails for want of space or because the folder refuses it, or
  // once the service is taken as gone (1 + the kind: diskFull, unwritable, network): no download
  // starts after it.
  std::atomic<int> writesStopped{0};
  // Once the service has asked for a wait longer than the run gives, no post starts either.
  const RequestPacer& pacer;
  bool stoppedWriting() const { return writesStopped.load() != 0 || pacer.waitAsked(); }
  ErrorKind stopKind() const {
    const int stop = writesStopped.load();
    if (stop == 0 && pacer.waitAsked()) return ErrorKind::busy;
    return stop == 0 ? ErrorKind::diskFull : static_cast<ErrorKind>(stop - 1);
  }
  // Whether this call is the one that stops the downloads, for `kind`.
  bool stopDownloads(ErrorKind kind) {
    int none = 0;
    return writesStopped.compare_exchange_strong(none, static_cast<int>(kind) + 1);
  }
  const Downloader& downloader;
  const Emitter& emitter;
  Tally& tally;
  NameRegistry names{record};
  // The posts, in the order they ended, whose media failed by transport since the last post the
  // service answered.
  std::atomic<std::size_t> transportFailuresInRow{0};
};

// Keeps the count of posts in a row that failed by transport, and stops the downloads once the
// service looks gone. A post the service answered (a file, a refusal) starts the count again; a
// post with nothing asked for leaves it as it is.
void countTransportFailures(Work& w, const PostFinished& finished) {
  const MediaOutcome* byTransport = nullptr;
  bool answered = false;
  for (const MediaResult& m : finished.media) {
    if (failedByTransport(m.outcome)) {
      byTransport = &m.outcome;
    } else if (!failureOf(m.outcome) || failureOf(m.outcome)->kind != ErrorKind::stopped) {
      answered = answered || !std::holds_alternative<Skipped>(m.outcome);
    }
  }
  if (!byTransport) {
    if (answered) w.transportFailuresInRow.store(0);
    return;
  }
  const std::size_t inRow = w.transportFailuresInRow.fetch_add(1) + 1;
  if (inRow >= kUnreachableAfterPosts && w.stopDownloads(ErrorKind::network)) {
    w.emitter.emit(ServiceUnreachable{*failureOf(*byTransport), inRow});
  }
}

// One worker: takes posts in list order until none are left, the program asks to stop or the
// disk is full. Holding a worker is holding one of the download slots.
void work(Work& w) {
  onDownloadThread = true;
  for (;;) {
    if (w.emitter.stopped() || w.stoppedWriting()) return;
    w.held.waitForRoom(w.emitter.stopToken());
    const std::size_t i = w.next.fetch_add(1);
    const std::optional<Post> listed = w.listed.at(i, w.emitter.stopToken());
    if (!listed) return;
    const Post& post = *listed;
    if (w.saved) {
      AlreadySaved found = findSaved(post, *w.saved, w.record);
      if (!found.files.empty()) {
        w.tally.add(i,
                    PostFinished{post.id, {{MediaKind::photo, Skipped{SkipReason::savedBefore}}}});
        w.emitter.emit(found);
        continue;
      }
    }
    w.emitter.emit(PostStarted{post.id});
    PostFinished finished{post.id, {}};
    std::vector<MediaKind> untriedKinds;
    auto download = [&](MediaKind kind, auto fetch) {
      // A stop, or writes that stopped, ends the post where it stands: no further medium is
      // asked for. One not asked for after the writes stopped is shown failed as any other,
      // between the post's start and its end.
      if (w.emitter.stopped()) return;
      if (w.stoppedWriting()) {
        MediaOutcome untried = Error{w.stopKind(), notTried(w.stopKind())};
        w.emitter.emit(MediaFinished{post.id, kind, untried});
        finished.media.push_back({kind, std::move(untried)});
        untriedKinds.push_back(kind);
        return;
      }
      w.emitter.emit(MediumRequested{post.id, kind});
      MediaOutcome outcome = (w.downloader.*fetch)(post, &w.names);
      const Error* error = failureOf(outcome);
      w.emitter.emit(MediaFinished{post.id, kind, outcome});
      if (error && (error->kind == ErrorKind::diskFull || error->kind == ErrorKind::unwritable)) {
        if (w.stopDownloads(error->kind)) {
          w.emitter.emit(WritesStopped{error->kind, error->message, error->code});
        }
      }
      finished.media.push_back({kind, std::move(outcome)});
    };
    if (post.hasPhoto()) download(MediaKind::photo, &Downloader::downloadPhoto);
    if (post.hasVideo()) download(MediaKind::video, &Downloader::downloadVideo);
    countTransportFailures(w, finished);
    w.tally.add(i, finished, untriedKinds);
    w.emitter.emit(finished);
  }
}

// Whether an answer other than 200 that ended the list left posts out, as far as anyone can
// tell: a first page always does; a later one when the service failed or asked for less (a
// refusal such as 404 there is how some services end a list).
bool cutShort(const PostListResult& listed) {
  if (listed.endStatus == 0) return false;
  return listed.pagesRead == 0 || listed.endStatus >= 500 || listed.endStatus == 429;
}

// The home's folder, held open for the length of the run.
class FolderHandle {
 public:
  static Result<FolderHandle> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return systemError("open " + path, errno);
    return FolderHandle(fd);
  }
  FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderHandle& operator=(FolderHandle&&) = delete;
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit FolderHandle(int fd) : fd_(fd) {}
  int fd_;
};

// Asks the disk to confirm everything the run wrote, with one sync of its file system at the
// end rather than one per file: for 2,000 files of 100 KiB a sync of each (on a thread of its
// own) took 0.70 s against 0.22 s for one at the end, and for large files the two cost about the
// same. Until it has, no file counts as saved; when it fails, none does. Whether it did.
bool confirmOnDisk(const Result<FolderHandle>& folder, const ListedPosts& posts, Tally& tally,
                   const Emitter& emitter) {
  FilesSynced synced;
  if (!platform::writesConfirmed()) {
    emitter.emitSynced(synced);
    return true;
  }
  if (Status s = platform::syncFileSystem(folder->fd()); !s) {
    synced.failure = s.error();
    synced.unconfirmed = tally.unconfirm(posts, *synced.failure);
  }
  emitter.emitSynced(synced);
  return !synced.failure;
}

// The service as the run asks it for the home's pages: with its login, its events told through
// `emitter`.
void prepare(ServiceClient& api, const Home& home, const JobContext& ctx, Emitter& emitter) {
  api.setListingObserver(&emitter);
  if (!home.cookie.empty()) api.setCookie(home.cookie);
  api.setStopToken(ctx.stop);
  api.pacer().setObserver(&emitter);
}

// The home's list as read, and whether it left posts out.
struct HomeList {
  PostListResult listed;
  bool cutShort = false;
};

// Reads the home's whole list, telling how it ended early when it did. An error when it could
// not be read at all, or the program asked to stop (then a `stopped` one).
Result<HomeList> readList(ServiceClient& api, const Home& home, const Emitter& emitter) {
  HomeList list{api.listPosts("", 0, {})};
  const PostListResult& listed = list.listed;
  // A later page that cannot be read ends the list there, as a refusal would: the posts listed
  // before it are saved, not thrown away with it.
  const bool brokenPartway =
      listed.error && listed.pagesRead > 0 && listed.error->kind != ErrorKind::stopped;
  if (listed.error && !brokenPartway) return *listed.error;
  if (emitter.stopped()) return Error{ErrorKind::stopped, "stopped"};

  const bool refusedPartway = cutShort(listed);
  if (brokenPartway) {
    emitter.emit(ListCutShort{0, false, home.id, listed.error});
  } else if (refusedPartway) {
    emitter.emit(ListCutShort{listed.endStatus, listed.pagesRead == 0, home.id});
  }
  if (listed.reachedLimit) emitter.emit(ListTooLong{kMaxListedPosts});
  list.cutShort = refusedPartway || brokenPartway || listed.reachedLimit;
  return list;
}

// The kept parts of media that the list, read whole, no longer holds go: no run will go on
// from them.
void removeUnlistedParts(PartialTransfers& partials, const ListedPosts& posts,
                         const SaveFolder& folder) {
  std::set<std::pair<std::string, MediaKind>> listed;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (posts.hasPhoto(i)) listed.emplace(posts.id(i), MediaKind::photo);
    if (posts.hasVideo(i)) listed.emplace(posts.id(i), MediaKind::video);
  }
  for (const PartialRecord& part : partials.all()) {
    if (listed.contains({part.postID, part.kind})) continue;
    removePart(folder, part.partName);
    partials.forget(part.postID, part.kind);
  }
}

// What an incremental run would do with the post, from what it finds of it in the folder.
PostPlan planOf(const Post& post, const SavedFiles* saved, const SavedRecord* record) {
  // As the downloader tells a Flash photo: by the text after its address's last dot.
  if (post.hasPhoto() && !post.hasVideo() && afterLastDot(post.summary.image) == "swf") {
    return PostPlan::skipped;
  }
  if (!saved) return PostPlan::fresh;
  const AlreadySaved found = findSaved(post, *saved, record);
  if (!found.files.empty()) return PostPlan::saved;
  return found.recorded ? PostPlan::changed : PostPlan::fresh;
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
  auto stopped = [&emitter](std::optional<RunSummary> soFar = {}) -> Status {
    emitter.emitStopped(std::move(soFar));
    return Error{ErrorKind::stopped, "stopped"};
  };
  auto failed = [&](const Error& error, RunStep step = RunStep::listing) -> Status {
    if (emitter.stopped()) return stopped();
    emitter.emit(RunFailed{step, error, step == RunStep::folder ? home.folder : std::string()});
    return error;
  };

  if (Status made = makeFolders(home.folder, kFolderMode); !made) {
    return failed(made.error(), RunStep::folder);
  }
  // Opened before the run writes anything: a write-back failure is told only to descriptors
  // that were open when it happened, so one opened later would hear that all is well.
  // Every file of the run is named relative to it, so that they all land in the folder the run
  // began in, wherever it goes: the path may come to name another folder part-way (the user
  // moved it away and one was made in its place).
  auto folder = FolderHandle::open(home.folder);
  if (!folder) return failed(folder.error(), RunStep::folder);
  const SaveFolder saveFolder{folder->fd(), home.folder + "/"};
  removeAbandonedTempFiles(saveFolder);

  ServiceClient api(home.id, ctx.service);
  prepare(api, home, ctx, emitter);
  Downloader downloader(api, saveFolder, &emitter);
  downloader.keepPartsIn(ctx.partials);
  Tally tally;
  ListedPosts listedPosts;
  HeldEvents held(ctx.observer);
  emitter.downloadWhileListing(listedPosts, held);
  api.setKeepListedPosts(false);
  ErrorKind writesStopped = ErrorKind::diskFull;
  std::optional<Result<HomeList>> list;
  {
    const std::optional<SavedFiles> saved =
        home.skipExisting ? std::optional(SavedFiles::in(saveFolder)) : std::nullopt;
    Work shared{
        listedPosts, held, saved ? &*saved : nullptr, ctx.record, {}, {}, api.pacer(), downloader,
        emitter,     tally};
    // The downloads start with the first page: the list is a chain of pages, each asked for with
    // the last post of the one before, and the photos need not wait for its end.
    std::vector<JThread> workers;
    for (std::size_t w = 0; w < kDownloadSlots; ++w) {
      workers.emplace_back([&shared] { work(shared); });
    }
    list = readList(api, home, emitter);
    listedPosts.close();
    if (*list) {
      held.release(ListComplete{listedPosts.size()}, ctx.stop);
    } else {
      // Nothing is told of a run whose list could not be read; a download started on the posts
      // of a stopped one ends at the stop.
      held.drop();
    }
    workers.clear();  // joins every worker
    writesStopped = shared.stopKind();
  }
  if (!*list) {
    // What a stopped listing's downloads wrote reaches the disk all the same, as any stopped
    // run's does, before the stop is told.
    (void)platform::syncFileSystem(folder->fd());
    return failed(list->error());
  }
  const PostListResult& listed = (*list)->listed;
  const ListedPosts& posts = listedPosts;
  const bool confirmed = confirmOnDisk(folder, posts, tally, emitter);
  if (emitter.stopped()) return stopped(tally.summarySoFar(posts));
  if (ctx.partials && !(*list)->cutShort) removeUnlistedParts(*ctx.partials, posts, saveFolder);

  RunSummary summary = tally.summary(posts, writesStopped);
  summary.unconfirmed = !confirmed;
  summary.listCutShort = (*list)->cutShort;
  summary.homeNotFound = listed.pagesRead == 0 && listed.endStatus == 404;
  emitter.emit(RunFinished{std::move(summary)});
  return {};
}

Result<BackupPlan> planBackup(const Home& home, const JobContext& ctx) {
  Emitter emitter(ctx.observer, ctx.stop);
  ServiceClient api(home.id, ctx.service);
  prepare(api, home, ctx, emitter);
  auto list = readList(api, home, emitter);
  if (!list) {
    if (emitter.stopped()) {
      emitter.emitStopped();
      return Error{ErrorKind::stopped, "stopped"};
    }
    emitter.emit(RunFailed{RunStep::listing, list.error()});
    return list.error();
  }
  // A folder that is not there holds nothing saved: every post is new. One that is, is only
  // read.
  auto folder = FolderHandle::open(home.folder);
  std::optional<SavedFiles> saved;
  if (folder) saved = SavedFiles::in({folder->fd(), home.folder + "/"});
  BackupPlan plan;
  plan.firstPageRefused = list->listed.pagesRead == 0 && list->cutShort;
  plan.posts.reserve(list->listed.posts.size());
  for (const Post& post : list->listed.posts) {
    plan.posts.push_back({post.id, planOf(post, saved ? &*saved : nullptr, ctx.record)});
  }
  return plan;
}

}  // namespace tovrin::job
