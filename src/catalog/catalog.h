#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/content_hash.h"
#include "core/download.h"
#include "core/model.h"
#include "core/result.h"
#include "job/job.h"

// Only for Catalog's private members: SQLite itself is seen by the catalogue's own files alone.
struct sqlite3;
struct sqlite3_stmt;

// The backup's own record of a home: every post the service listed, as it listed it, and every
// file saved of it with its size and content hash. It lives in a hidden folder of the home's
// folder, so the folder the user sees holds only the media.
namespace tovrin::catalog {

// "<home folder>/.tovrin/catalog.sqlite"
std::string catalogPath(const std::string& homeFolder);

// The schema this program writes. A catalogue of an older one is brought up to it on opening;
// one of a newer one is left as it is.
inline constexpr int kSchemaVersion = 7;

enum class RunEnd { finished, failed, stopped };

// What became of a post in its last run.
enum class PostResult {
  none,  // never tried
  saved,
  skipped,
  notSaved,
  other,  // a word of another version of the program
};

// Why, as a kind: a post skipped, or the failure that kept its media from the backup (one for
// each kind of error, see ErrorKind).
enum class PostReason {
  none,
  savedBefore,
  flash,
  refused,      // the service answered with another status than 200
  unconfirmed,  // saved, but the disk never confirmed it
  stopped,
  network,
  timeout,
  tooLarge,
  badAnswer,
  disk,
  diskFull,
  unwritable,
  input,
  busy,
  damaged,
  inUse,
  tooNew,
  other,  // a word of another version of the program
};

struct PostOutcome {
  PostResult outcome = PostResult::none;
  PostReason reason = PostReason::none;
  std::string detail{};  // the readable text, when there is one
};

// A saved file as the catalogue knows it.
struct FileRecord {
  std::string postID;
  std::string name;  // in the home's folder
  std::uint64_t bytes = 0;
  ContentDigest digest{};
};

// `unconfirmed`: whole as read back, but the run that wrote it never heard the disk confirm it
// (its sync failed, or the run was killed first), so what the disk itself holds is not known.
enum class CheckResult { whole, missing, changed, unconfirmed };

// How a run that kept its log ended, as kept_runs.result words it: every post saved (or skipped on
// purpose); through the list, with a post not saved, the list cut short or the disk not
// confirming; failed before it could go through the list; stopped.
enum class KeptRunResult { saved, incomplete, failed, stopped, other };

// A run kept with its log lines, as an unattended run keeps itself, so that whoever asks later
// how it went finds what a watcher of its terminal would have read.
struct KeptRun {
  std::int64_t startedAt = 0;  // milliseconds since 1970, UTC
  std::int64_t endedAt = 0;
  KeptRunResult result = KeptRunResult::failed;
  std::uint64_t posts = 0;  // the summary's counts, as far as the run got
  std::uint64_t saved = 0;
  std::uint64_t skipped = 0;
  std::uint64_t notSaved = 0;
  std::vector<std::string> lines{};  // each ending with "\n"
  std::uint64_t linesLeftOut = 0;    // past the most that are kept of one run
};

// The runs kept with their logs, per home: an older one goes when a newer one is kept.
inline constexpr std::size_t kKeptRunsPerHome = 20;

class Catalog;

// How an opening waits for a catalogue that another program is writing: up to `limit`, calling
// `waiting` once (on the opening's thread) when it has waited `tellAfter`, so that the user
// knows why nothing happens. A run's own writes wait as long, without a word.
struct BusyWait {
  std::function<void()> waiting{};
  std::chrono::milliseconds tellAfter{2000};
  std::chrono::milliseconds limit{30000};
};

// What opening a home's catalogue gave.
struct Opened {
  std::unique_ptr<Catalog> catalog{};
  // A damaged catalogue was found, moved here, and a new one started in its place.
  std::string setAside{};
  // Opened only to read: the home's folder or its disk cannot be written (a disk mounted
  // read-only, a home of another user), so a check records nothing of what it finds.
  bool readOnly = false;
};

// Whether the error of an opening means that no run may start: another run holds the home
// (inUse), a newer version of the program wrote the catalogue (tooNew), or another program (a
// user's sqlite3) kept its write lock past the wait (busy), which is no catalogue to distrust: the
// run stops rather than fetch again what it holds. Any other error (permissions, a full disk, a
// catalogue that cannot be read) leaves a run that saves the media without one.
bool refusesRun(const Error& error);

// One home's catalogue. Holds the home for as long as it lives: a second run of the same
// home, in this process or another, cannot open it. Not safe for use from several threads at
// once: its owner serializes the calls.
class Catalog {
 public:
  // Opens the catalogue of the home in `homeFolder` (which must exist), making it when there is
  // none. A file that is not a readable catalogue is set aside and a new one made. The files
  // that earlier runs wrote and the disk never confirmed are settled first where that can be
  // told: those of a boot that ended since (a crash, a power loss) are checked against their
  // hashes, so that every file the catalogue then counts as saved is whole on disk. Those of
  // this boot stay unconfirmed: a sync now could not tell whether their write-back failed.
  static Result<Opened> open(const std::string& homeFolder, BusyWait wait = {});
  // Opens an existing catalogue to check its files, holding the home all the same; it makes no
  // catalogue, but brings an older one up to this program's schema so that the check's findings
  // can be recorded. Where the home cannot be locked or written it is opened read-only (see
  // Opened::readOnly), and nothing is recorded.
  static Result<Opened> openToCheck(const std::string& homeFolder, BusyWait wait = {});
  // Opens an existing catalogue only to read it, as openToCheck does where nothing can be
  // written: it does not hold the home, so that a run beside it is not refused, and changes
  // nothing of it (an older schema stays as it is, and then reads as holding no file).
  static Result<Opened> openToRead(const std::string& homeFolder, BusyWait wait = {});
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  const std::string& homeFolder() const { return homeFolder_; }

  // A new run, started at `nowMillis` (milliseconds since 1970).
  Status beginRun(std::int64_t nowMillis);
  // Posts as listed, from `position` (the place of the first in the whole list) on.
  Status listPosts(const std::vector<Post>& posts, std::size_t position);
  // `source`: the address the file was fetched from (empty: not known).
  Status saveFile(const FileRecord& file, std::optional<MediaKind> kind, std::int64_t savedAtMillis,
                  std::string_view source = {});
  // A file fetched again and found as it was saved: its row stays, with the address it was now
  // fetched from. Recorded as saveFile does when no row holds these bytes.
  Status keepFile(const FileRecord& file, std::optional<MediaKind> kind, std::int64_t savedAtMillis,
                  std::string_view source);
  // The post's file `name` moved to `version.name` (under .tovrin/versions/), its place taken by
  // a file of other bytes: its row follows it there, marked superseded, with `version`'s size
  // and hash (those of the file as it was found: a file changed since it was saved is kept as
  // it was found). A file no row knew gets a row of its own.
  Status supersedeFile(const FileRecord& version, const std::string& name, std::int64_t nowMillis);
  Status setOutcome(const std::string& postID, const PostOutcome& outcome);
  // Ends the run. When the list was read whole, the posts it no longer holds are marked so
  // (and kept, as their files are).
  Status endRun(RunEnd end, bool listWhole, std::int64_t nowMillis);
  // The disk has confirmed every file this run recorded: they count as saved from now on. Until
  // then, and for good when the disk did not confirm them, an incremental run fetches them again.
  Status confirmRunFiles();
  // The service asked for no request of the home before `untilMillis` (milliseconds since 1970):
  // kept for the runs after this one, in place of any earlier such time.
  Status setServiceWait(std::int64_t untilMillis);
  // The time the service last asked to be left alone until, as setServiceWait kept it; nothing
  // when it never did (or it cannot be read: a run then asks the service as any other would).
  std::optional<std::int64_t> serviceWait() const;
  // Makes everything since the last commit durable in the catalogue.
  Status commit();
  // Keeps `run` with its lines, and lets go of the kept runs older than the last
  // kKeptRunsPerHome, in one transaction.
  Status keepRun(const KeptRun& run);
  // The kept runs, the newest first, at most `limit` of them; their lines only with `withLines`.
  Result<std::vector<KeptRun>> keptRuns(std::size_t limit, bool withLines) const;
  // The last kept run of the home in `homeFolder`, read without holding the home (a run may be
  // writing it): nothing when the home has no catalogue, or none of its runs was kept.
  static Result<std::optional<KeptRun>> lastKeptRun(const std::string& homeFolder);

  // The parts of media kept for a later transfer to go on from (see PartialTransfers), each
  // made durable at once: a killed run leaves them recorded.
  Status keepPartial(const PartialRecord& record, std::int64_t nowMillis);
  Result<std::optional<PartialRecord>> partial(const std::string& postID, MediaKind kind);
  Status forgetPartial(const std::string& postID, MediaKind kind);
  Result<std::vector<PartialRecord>> partials();

  // Every saved file the catalogue knows, by post, in the order they were saved; files a check
  // found missing or changed are marked so.
  std::map<std::string, std::vector<job::RecordedFile>, std::less<>> recordedFiles() const;
  // Every saved file, the versions kept under .tovrin/versions/ included, in list order.
  Result<std::vector<FileRecord>> files() const;
  Status setChecked(const FileRecord& file, CheckResult result, std::int64_t nowMillis);
  // The files, by post ID and name, whose write the disk has not confirmed.
  Result<std::set<std::pair<std::string, std::string>>> unconfirmedFiles() const;

  // For tests: the database at `dbPath` (made when there is none) brought to `version` of the
  // schema from the one it holds, as an older program left it.
  static Status createSchemaAt(const std::string& dbPath, int version);
  // For tests: the call that locks the home's lock file, flock(2) unless set, so that a file
  // system without locks can be stood in for.
  static void lockFilesWith(int (*lock)(int fd, int operation));

  // What an opening holds for the catalogue: the home's lock, and the state of its wait for a
  // busy catalogue, which SQLite keeps a pointer to.
  struct Holding;

 private:
  friend class AlbumStore;  // the album's tables, in the same file and its transactions

  Catalog(sqlite3* db, std::unique_ptr<Holding> holding, std::string homeFolder);
  // The catalogue as opened, its files written in an earlier run settled.
  static Result<Opened> opened(sqlite3* db, std::unique_ptr<Holding> holding,
                               const std::string& homeFolder, std::string setAside);
  // Brings the files of an earlier boot (the machine went down in between) whose data was not
  // known to be on disk to a state that can be trusted, once their hash has been checked.
  Status settleUnsynced();
  Status exec(const char* sql);
  Status beginIfNeeded();
  // The statement of `sql` (a literal, known by its address), prepared once: the run's
  // statements repeat for every post.
  sqlite3_stmt* prepared(const char* sql);

  sqlite3* db_;
  std::unique_ptr<Holding> holding_;
  std::string homeFolder_;
  std::string boot_;
  std::int64_t run_ = 0;
  bool inTransaction_ = false;
  bool wrote_ = false;  // a transaction was begun: the log holds something to copy back
  std::map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace tovrin::catalog
