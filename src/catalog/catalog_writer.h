#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/catalog.h"
#include "core/stop_token.h"
#include "job/events.h"
#include "job/job.h"

namespace tovrin::catalog {

// Keeps a run in the home's catalogue, as one more listener of its events, and answers an
// incremental run from what the catalogue held when the run began.
//
// The files and outcomes are written on the writer's own thread, away from the downloads, and
// committed at least once per page's worth of finished posts and once a second; listed posts are
// written as their page is heard, so that no page's records wait in memory. A saved file is
// recorded with the boot it was written in: it counts as saved only once the run has heard the
// disk confirm it (FilesSynced), and never when the disk did not.
class CatalogWriter final : public job::Observer, public job::SavedRecord, public PartialTransfers {
 public:
  explicit CatalogWriter(std::unique_ptr<Catalog> catalog);
  ~CatalogWriter() override;
  CatalogWriter(const CatalogWriter&) = delete;
  CatalogWriter& operator=(const CatalogWriter&) = delete;

  void onEvent(const job::Event& event) override;
  std::vector<job::RecordedFile> filesOf(const std::string& postID) const override;
  void forEachFile(const std::function<void(const std::string& postID,
                                            const job::RecordedFile& file)>& f) const override;

  // The records of kept parts, written at once on the calling worker's thread (see
  // Catalog::keepPartial).
  bool keep(const PartialRecord& record) override;
  std::optional<PartialRecord> find(const std::string& postID, MediaKind kind) override;
  void forget(const std::string& postID, MediaKind kind) override;
  std::vector<PartialRecord> all() override;

  // Waits until everything heard is in the catalogue, which stays open for what is built from
  // it: the catalogue, or null when it could not be written. Called once the run has ended.
  Catalog* settle();
  // Settles, and closes the catalogue (freeing the home).
  void finish();

  // The first failure to write the catalogue, if any: the run goes on without it.
  std::optional<std::string> failure() const;

 private:
  // What the writer's thread records, in the order heard.
  struct SavedOp {
    std::string postID;
    std::string path;
    std::uint64_t bytes = 0;
    ContentDigest digest{};
    std::optional<MediaKind> kind{};
    std::int64_t savedAt = 0;
    std::string source{};
    bool unchanged = false;
    std::vector<KeptVersion> kept{};
  };
  struct OutcomeOp {
    std::string postID;
    PostOutcome outcome{};
  };
  struct FoundOp {  // files of an incremental run that the catalogue did not know
    std::string postID;
    std::vector<std::string> paths{};
  };
  struct EndOp {
    RunEnd end = RunEnd::finished;
    bool listWhole = false;
    std::vector<OutcomeOp> untried{};  // posts never tried once the disk was full
  };
  struct ConfirmOp {};  // the disk confirmed every file of the run
  struct WaitOp {       // the service wants no request before this time
    std::int64_t untilMillis = 0;
  };
  using Op = std::variant<SavedOp, OutcomeOp, FoundOp, ConfirmOp, WaitOp, EndOp>;

  // Hands an op to the writer's thread, waking it only once a commit's worth has come: a
  // wake-up for every medium would cost more than writing it.
  void enqueue(Op op);
  void write();
  void apply(Op& op);
  void note(const Status& status);
  std::string nameOf(const std::string& path) const;

  const std::map<std::string, std::vector<job::RecordedFile>, std::less<>> recorded_;
  const std::string folder_;
  mutable std::mutex mutex_;  // the catalogue, the position and the failure
  std::unique_ptr<Catalog> catalog_;
  std::size_t position_ = 0;
  // Why the posts never tried were not: what stopped the writes, or the service's wait (busy),
  // heard on a worker's thread.
  std::atomic<ErrorKind> writesStopped_{ErrorKind::diskFull};
  // Hashes of the posts with an outcome in this run, looked up once at its end; writer's thread
  // only. A home of 100,000 photos keeps 800 KB here rather than 7 MB of IDs; two IDs sharing a
  // hash would only leave an untried post with its outcome of an earlier run.
  std::vector<std::uint64_t> finished_;
  std::optional<std::string> failure_;

  std::mutex pendingMutex_;  // what follows, up to the thread
  std::condition_variable wake_;
  std::vector<Op> pending_;
  std::size_t pendingPosts_ = 0;  // finished posts among them
  bool pendingEnd_ = false;       // the run's end among them
  bool closed_ = false;           // finish() has been called
  JThread thread_;                // last: joined first, while the members above are still alive
};

}  // namespace tovrin::catalog
