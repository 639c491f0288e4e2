/*
 * Turns the events of a backup run into writes to the home's catalogue. onEvent queues most of
 * them under pendingMutex_, and a thread running write() takes them in batches, applies them in
 * the order they were queued and commits. Listed pages and records of partial transfers go
 * straight to the catalogue on the caller's thread, so mutex_ serializes those with the writer;
 * the two mutexes are never held together. A failed write halts nothing: the first error is kept
 * for failure(). settle() drains the queue and ends the thread, and finish() then lets go of the
 * catalogue, leaving catalog_ null for later calls.
 */
#include "catalog/catalog_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <type_traits>

namespace tovrin::catalog {
namespace {

// The catalogue commits at least once for every page's worth of finished posts, and whatever it
// holds at least once a second, so that a crash loses little of the record (the files
// themselves stay, and are found again); each commit costs writes to the log, and each wake-up
// of the writer a switch of threads, so not more often.
constexpr std::size_t kPostsPerCommit = 30;
constexpr auto kCommitEvery = std::chrono::seconds(1);

// Wall-clock time, since the catalogue counts in milliseconds since 1970. It can jump when the
// system clock is set, so it dates records but must not measure intervals.
std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The reason of a post that an error of `kind` kept from the backup.
PostReason reasonOf(ErrorKind kind) {
  // Without a default case a compiler can warn when a new ErrorKind has no reason yet; a value
  // outside the cases becomes `other`.
  switch (kind) {
    case ErrorKind::stopped:
      return PostReason::stopped;
    case ErrorKind::network:
      return PostReason::network;
    case ErrorKind::timeout:
      return PostReason::timeout;
    case ErrorKind::tooLarge:
      return PostReason::tooLarge;
    case ErrorKind::badAnswer:
      return PostReason::badAnswer;
    case ErrorKind::disk:
      return PostReason::disk;
    case ErrorKind::diskFull:
      return PostReason::diskFull;
    case ErrorKind::unwritable:
      return PostReason::unwritable;
    case ErrorKind::input:
      return PostReason::input;
    case ErrorKind::busy:
      return PostReason::busy;
    case ErrorKind::damaged:
      return PostReason::damaged;
    case ErrorKind::inUse:
      return PostReason::inUse;
    case ErrorKind::tooNew:
      return PostReason::tooNew;
  }
  return PostReason::other;
}

PostReason reasonOf(SkipReason reason) {
  switch (reason) {
    case SkipReason::flash:
      return PostReason::flash;
    case SkipReason::savedBefore:
      return PostReason::savedBefore;
  }
  return PostReason::other;
}

// A post's outcome from what became of its media: not saved when one was refused or failed,
// skipped when every one was skipped on purpose, saved otherwise.
PostOutcome outcomeOf(const job::PostFinished& post) {
  // Stands when the post has no media at all. One failure outweighs any number of saved files: a
  // saved file followed by a 404 gives notSaved with "HTTP 404", whereas flash-skipped then saved
  // gives saved with no reason.
  PostOutcome outcome{PostResult::skipped, PostReason::none, ""};
  for (const job::MediaResult& m : post.media) {
    if (const auto* refused = std::get_if<Refused>(&m.outcome)) {
      return {PostResult::notSaved, PostReason::refused, "HTTP " + std::to_string(refused->status)};
    }
    if (const Error* error = failureOf(m.outcome)) {
      return {PostResult::notSaved, reasonOf(error->kind), error->message};
    }
    if (std::holds_alternative<SavedFile>(m.outcome)) {
      outcome = {PostResult::saved, PostReason::none, ""};
    } else if (outcome.outcome == PostResult::skipped && outcome.reason == PostReason::none) {
      // Only the first skip gives the reason, and a skip after a saved file changes nothing.
      outcome.reason = reasonOf(std::get<Skipped>(m.outcome).reason);
    }
  }
  return outcome;
}

}  // namespace

// The first two initializers read `catalog` before it is moved from, so recorded_ and folder_ must
// be declared ahead of catalog_. The run begins before the thread starts, so neither that call nor
// its note() needs the lock.
CatalogWriter::CatalogWriter(std::unique_ptr<Catalog> catalog)
    : recorded_(catalog->recordedFiles()),
      folder_(catalog->homeFolder() + "/"),
      catalog_(std::move(catalog)) {
  note(catalog_->beginRun(nowMillis()));
  thread_ = JThread([this] { write(); });
}

CatalogWriter::~CatalogWriter() {
  finish();
}

// Answers from the snapshot taken before this run began, so files saved since are not in it.
// Nothing here changes recorded_ after construction, which is why it is read without a lock.
std::vector<job::RecordedFile> CatalogWriter::filesOf(const std::string& postID) const {
  auto it = recorded_.find(postID);
  return it == recorded_.end() ? std::vector<job::RecordedFile>{} : it->second;
}

void CatalogWriter::forEachFile(
    const std::function<void(const std::string& postID, const job::RecordedFile& file)>& f) const {
  for (const auto& [postID, files] : recorded_) {
    for (const job::RecordedFile& file : files) f(postID, file);
  }
}

// True only when the record was written: a catalogue already let go and a failed write both give
// false.
bool CatalogWriter::keep(const PartialRecord& record) {
  std::lock_guard lock(mutex_);
  if (!catalog_) return false;
  const Status kept = catalog_->keepPartial(record, nowMillis());
  note(kept);
  return kept.ok();
}

std::optional<PartialRecord> CatalogWriter::find(const std::string& postID, MediaKind kind) {
  std::lock_guard lock(mutex_);
  if (!catalog_) return std::nullopt;
  auto found = catalog_->partial(postID, kind);
  if (!found) {
    // The caller sees a failed lookup as no record; only failure() tells the two apart.
    note(found.error());
    return std::nullopt;
  }
  return std::move(found).value();
}

// Committed with the run's next writes: a record left behind by a kill only costs a look at a
// part that is no longer there.
void CatalogWriter::forget(const std::string& postID, MediaKind kind) {
  std::lock_guard lock(mutex_);
  if (catalog_) note(catalog_->forgetPartial(postID, kind));
}

std::vector<PartialRecord> CatalogWriter::all() {
  std::lock_guard lock(mutex_);
  if (!catalog_) return {};
  auto found = catalog_->partials();
  if (!found) {
    note(found.error());
    return {};
  }
  return std::move(found).value();
}

std::optional<std::string> CatalogWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

// Keeps the first error only, as later ones often follow from it. Callers hold mutex_, except the
// constructor, which runs before there is a second thread.
void CatalogWriter::note(const Status& status) {
  if (!status && !failure_) failure_ = status.error().message;
}

// With folder_ "/m/home/", "/m/home/a.jpg" becomes "a.jpg". The closing slash keeps
// "/m/home2/a.jpg" from matching, and such a path outside the folder is returned whole.
std::string CatalogWriter::nameOf(const std::string& path) const {
  return path.starts_with(folder_) ? path.substr(folder_.size()) : path;
}

void CatalogWriter::onEvent(const job::Event& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, job::PageListed>) {
          // Written at once, on the pager's thread: a page's records never queue up here.
          std::lock_guard lock(mutex_);
          if (catalog_) note(catalog_->listPosts(e.posts, position_));
          // Advances even when the write failed, so that the next page still gets its true place
          // in the list.
          position_ += e.posts.size();
        } else if constexpr (std::is_same_v<E, job::MediaFinished>) {
          if (const auto* saved = std::get_if<SavedFile>(&e.outcome)) {
            // The time is taken here, when the file was finished, not when its batch is applied.
            // Media refused, failed or skipped get no row; they show in the post's outcome.
            enqueue(SavedOp{e.postID, saved->path, saved->bytes, saved->digest, e.kind, nowMillis(),
                            saved->source, saved->unchanged, saved->kept});
          }
        } else if constexpr (std::is_same_v<E, job::PostFinished>) {
          enqueue(OutcomeOp{e.postID, outcomeOf(e)});
        } else if constexpr (std::is_same_v<E, job::AlreadySaved>) {
          if (!e.recorded) enqueue(FoundOp{e.postID, e.files});
          enqueue(OutcomeOp{e.postID, {PostResult::skipped, PostReason::savedBefore, ""}});
        } else if constexpr (std::is_same_v<E, job::WritesStopped>) {
          writesStopped_ = e.kind;
        } else if constexpr (std::is_same_v<E, job::ServiceUnreachable>) {
          writesStopped_ = ErrorKind::network;
        } else if constexpr (std::is_same_v<E, job::WaitTooLong>) {
          writesStopped_ = ErrorKind::busy;
          enqueue(WaitOp{
              std::chrono::duration_cast<std::chrono::milliseconds>(e.until.time_since_epoch())
                  .count()});
        } else if constexpr (std::is_same_v<E, job::FilesSynced>) {
          if (!e.failure) {
            enqueue(ConfirmOp{});
          } else {
            for (const std::string& postID : e.unconfirmed) {
              enqueue(OutcomeOp{
                  postID, {PostResult::notSaved, PostReason::unconfirmed, e.failure->message}});
            }
          }
        } else if constexpr (std::is_same_v<E, job::RunFinished>) {
          EndOp end{RunEnd::finished, !e.summary.listCutShort, {}};
          for (const job::PostFailure& f : e.summary.notSaved) {
            // These posts share the last cause that stopped the writes. apply() drops those that
            // got an outcome of their own in this run.
            end.untried.push_back(
                {f.postID,
                 {PostResult::notSaved, reasonOf(writesStopped_.load()), f.reason.detail}});
          }
          enqueue(std::move(end));
        } else if constexpr (std::is_same_v<E, job::RunFailed>) {
          // The list counts as not read whole, so endRun marks no post as gone from the service.
          enqueue(EndOp{RunEnd::failed, false, {}});
        } else if constexpr (std::is_same_v<E, job::RunStopped>) {
          enqueue(EndOp{RunEnd::stopped, false, {}});
        }
      },
      event);
}

void CatalogWriter::enqueue(Op op) {
  bool wake = false;
  {
    std::lock_guard lock(pendingMutex_);
    // Files alone do not wake the writer; they wait for the 30th outcome, the run's end or the
    // timeout.
    if (std::holds_alternative<OutcomeOp>(op)) wake = ++pendingPosts_ >= kPostsPerCommit;
    if (std::holds_alternative<EndOp>(op)) wake = pendingEnd_ = true;
    pending_.push_back(std::move(op));
  }
  if (wake) wake_.notify_one();
}

void CatalogWriter::write() {
  for (bool closed = false; !closed;) {
    std::vector<Op> batch;
    {
      // The second is counted anew after each batch, so a long batch delays the next commit by its
      // own length.
      std::unique_lock lock(pendingMutex_);
      // Whatever has come is committed at least once a second.
      wake_.wait_for(lock, kCommitEvery,
                     [this] { return closed_ || pendingEnd_ || pendingPosts_ >= kPostsPerCommit; });
      batch.swap(pending_);
      pendingPosts_ = 0;
      pendingEnd_ = false;
      // Read under the same lock as the swap, so whatever was queued before closing is in this
      // last batch.
      closed = closed_;
    }
    // Files an older program saved are hashed here, off the downloads' threads, and recorded
    // where they were heard: before the disk's confirmation of the run that found them.
    std::vector<Op> ops;
    ops.reserve(batch.size());
    for (Op& op : batch) {
      auto* old = std::get_if<FoundOp>(&op);
      if (!old) {
        ops.push_back(std::move(op));
        continue;
      }
      for (const std::string& path : old->paths) {
        struct stat st {};
        auto digest = hashFile(path, kSavedFileHash);
        // A file that cannot be read gets no row, and the post's other files still go on. No lock
        // is held while hashing, so listing and partial records are not kept waiting.
        if (!digest || ::stat(path.c_str(), &st) != 0) continue;
        ops.push_back(SavedOp{old->postID, path, static_cast<std::uint64_t>(st.st_size),
                              digest.value(), std::nullopt, nowMillis()});
      }
    }

    std::lock_guard lock(mutex_);
    if (!catalog_) continue;
    for (Op& op : ops) apply(op);
    // Runs for an empty batch too, which is how pages listed and partials forgotten directly get
    // committed.
    note(catalog_->commit());
  }
}

// With the lock held.
void CatalogWriter::apply(Op& op) {
  std::visit(
      [this](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, SavedOp>) {
          // The rows of the files it took the place of go first: the new file may take one's
          // name.
          for (const KeptVersion& kept : o.kept) {
            note(catalog_->supersedeFile({o.postID, kept.version, kept.bytes, kept.digest},
                                         kept.name, o.savedAt));
          }
          const FileRecord file{o.postID, nameOf(o.path), o.bytes, o.digest};
          note(o.unchanged ? catalog_->keepFile(file, o.kind, o.savedAt, o.source)
                           : catalog_->saveFile(file, o.kind, o.savedAt, o.source));
        } else if constexpr (std::is_same_v<O, OutcomeOp>) {
          finished_.push_back(std::hash<std::string>{}(o.postID));
          note(catalog_->setOutcome(o.postID, o.outcome));
        } else if constexpr (std::is_same_v<O, ConfirmOp>) {
          note(catalog_->confirmRunFiles());
        } else if constexpr (std::is_same_v<O, WaitOp>) {
          note(catalog_->setServiceWait(o.untilMillis));
        } else if constexpr (std::is_same_v<O, EndOp>) {
          // Sorted for the binary search below, which keeps a post's own outcome, such as "HTTP
          // 404", from being overwritten by the run's general cause. Earlier operations in the
          // queue have already filled finished_.
          std::sort(finished_.begin(), finished_.end());
          for (const OutcomeOp& untried : o.untried) {
            if (!std::binary_search(finished_.begin(), finished_.end(),
                                    std::hash<std::string>{}(untried.postID))) {
              note(catalog_->setOutcome(untried.postID, untried.outcome));
            }
          }
          note(catalog_->endRun(o.end, o.listWhole, nowMillis()));
        }
      },
      op);
}

// The pointer returned stays owned here and is good until finish() or the destructor; it is null
// after finish(). A second call finds no thread to join and merely commits again.
Catalog* CatalogWriter::settle() {
  {
    std::lock_guard lock(pendingMutex_);
    // Set under the lock so that the writer cannot miss it between testing its condition and going
    // to sleep.
    closed_ = true;
  }
  wake_.notify_one();
  // Joined before mutex_ is taken, because the writer needs that mutex for its last batch and
  // would otherwise deadlock with this thread.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (catalog_) note(catalog_->commit());
  return catalog_.get();
}

void CatalogWriter::finish() {
  settle();
  std::lock_guard lock(mutex_);
  // Destroying the catalogue releases the home for another run, so it comes after the last commit.
  catalog_.reset();
}

}  // namespace tovrin::catalog
