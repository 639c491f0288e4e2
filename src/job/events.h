#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/download.h"
#include "core/model.h"
#include "core/result.h"

// What a backup run says about itself. Events are plain values: a front end may copy them to
// another thread, keep them or ignore them. They come from the job's threads, several at once
// while media download; every event of one post comes from one thread, in order.
namespace tovrin::job {

// Every post of one page of the list, media or not, as listed.
struct PageListed {
  std::vector<Post> posts;
};

// The list ended early on an answer other than 200 that leaves posts out: the first page
// (`firstPage`: an unknown home, the service refusing), or a later page that failed on the
// service's side (5xx) or was refused for too many requests (429); or on a later page that could
// not be read as a list (`error` says why; `status` is then 0). The posts listed before it are
// still downloaded.
struct ListCutShort {
  long status = 0;
  bool firstPage = false;
  std::string homeID{};
  std::optional<Error> error{};
};

// The listing stopped at its bound of `limit` posts with more to come (a service that never
// ends its list). The posts kept up to there are still downloaded.
struct ListTooLong {
  std::size_t limit = 0;
};

// The list has been read: `total` photo and video posts will be downloaded.
struct ListComplete {
  std::size_t total = 0;
};

struct PostStarted {
  std::string postID;
};

// An incremental run found the post's files in the folder already: they are not fetched again,
// and nothing else is said of the post. `files` are their paths; `recorded` tells whether the
// backup's record knew them (whole, by size) or they were found by name alone.
struct AlreadySaved {
  std::string postID;
  std::vector<std::string> files{};
  bool recorded = false;
};

// A medium of a post is about to be asked for (a Flash photo too, which is then skipped): its
// detail page first for a video. Not said once the disk is full.
struct MediumRequested {
  std::string postID;
  MediaKind kind = MediaKind::photo;
};

// The request for one medium's bytes is about to go out.
struct TransferStarted {
  std::string postID;
  MediaKind kind = MediaKind::photo;
};

// The part kept of a medium's earlier transfer could not be gone on from (the service sent the
// whole file, another range, or another file): it is fetched from its first byte. Said once per
// medium and run.
struct ResumeRefused {
  std::string postID;
  MediaKind kind = MediaKind::photo;
};

// A medium's request failed in a way that may pass: retry number `retry` (1 for the first) goes
// out after `delay`.
struct RetryWaiting {
  std::string postID;
  MediaKind kind = MediaKind::photo;
  int retry = 1;
  std::chrono::milliseconds delay{0};
};

// The service answered a request of the run with 429 or 503 for the first time: no request of
// the run goes out for `wait` (its Retry-After, or the retry rule's backoff when it named none),
// and the run goes at half its pace from then on. Said once a run.
struct SlowDownAsked {
  std::chrono::milliseconds wait{0};
};

// The service asked for a wait longer than a run gives: the run sends nothing more, and the
// posts it had not tried count as not saved. The home's catalogue keeps `until`, when the service
// wants the next request, and no run of the home asks it anything before then.
struct WaitTooLong {
  std::chrono::system_clock::time_point until{};
};

// Another piece of a medium has arrived: `bytes` more.
struct BytesReceived {
  std::string postID;
  MediaKind kind = MediaKind::photo;
  std::size_t bytes = 0;
};

// One medium of a post is done with.
struct MediaFinished {
  std::string postID;
  MediaKind kind = MediaKind::photo;
  MediaOutcome outcome;
};

struct MediaResult {
  MediaKind kind = MediaKind::photo;
  MediaOutcome outcome;
};

// Every medium of a post is done with; `media` holds what became of each, photo first.
struct PostFinished {
  std::string postID;
  std::vector<MediaResult> media;
};

// A write failed in a way that no other post can escape: for want of space (diskFull), or
// refused by the folder (unwritable: no permission, a read-only file system). No new download
// starts, the ones under way end as they will, and the run then finishes.
struct WritesStopped {
  ErrorKind kind = ErrorKind::diskFull;
  std::string detail{};  // the failed write's own text
  int code = 0;          // its errno, when the system gave one
};

// The service stopped answering: the media of this many posts in a row failed by transport (the
// connection refused, reset or timed out, after the retries), the last with `error`. No new
// download starts, the ones under way end as they will, and the run then finishes with the posts
// not tried counted as not saved.
struct ServiceUnreachable {
  Error error;
  std::size_t postsInRow = 0;
};

// The disk was asked to confirm the files of this run once its transfers had ended: none of them
// counts as saved before. `failure`: it did not (a write-back failed, the disk filled up or went
// away), and every file this run wrote counts as not saved, for it may not be on the disk.
struct FilesSynced {
  std::optional<Error> failure{};
  std::vector<std::string> unconfirmed{};  // the posts that had counted as saved, when it failed
};

// What kept a post from being saved.
enum class NotSavedWhy {
  refused,   // the service answered a medium with `status` rather than 200
  failed,    // a medium failed with an error of `kind`
  notTried,  // never asked for: the downloads had stopped first, for `kind` (diskFull, unwritable:
             // the writes; network: the service)
  unconfirmed,  // written, but the disk did not confirm it
};

// Why a post was not saved, as a front end words it; `detail` is the raw text beside it (the
// error's own, "HTTP <status>"), for a record or a diagnostic, never shown as the reason itself.
struct NotSavedReason {
  NotSavedWhy why = NotSavedWhy::failed;
  ErrorKind kind = ErrorKind::network;  // of failed and notTried
  long status = 0;                      // of refused
  std::string detail{};
};

// A post that was not saved, and why.
struct PostFailure {
  std::string postID;
  NotSavedReason reason{};
};

// Posts counted by what became of them: each kept post is saved (every medium that is not
// skipped saved), skipped (every medium skipped on purpose) or not saved (a medium refused or
// failed, or never tried once the disk was full).
struct RunSummary {
  std::size_t posts = 0;  // posts listed for download
  std::size_t saved = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::uint64_t bytes = 0;            // of the media saved
  std::vector<PostFailure> notSaved;  // in list order
  bool listCutShort = false;          // a ListCutShort or a ListTooLong came before
  bool homeNotFound = false;          // the list's first page was answered 404
  bool unconfirmed = false;           // the disk did not confirm what the run wrote
};

// The run went through the whole list.
struct RunFinished {
  RunSummary summary;
};

enum class RunStep { folder, listing };

// The run could not go on: the home's folder could not be made, or the list could not be read.
struct RunFailed {
  RunStep step = RunStep::folder;
  Error error;
  std::string folder{};  // the home's folder, for a run that could not make or open it
};

// The program asked the run to stop, and it has. Nothing of the job follows it.
struct RunStopped {
  // What the run had done when it stopped, once its downloads had begun: the posts finished,
  // the ones never finished left out.
  std::optional<RunSummary> soFar{};
};

// What the rest of a run says: the backup's record of the home (its catalogue), the sidecars and
// the album, on the same stream as the job's own events. The job says none of these; the session
// that puts the run together does, from the listeners it adds.

// The home's folder is there, made now or before, and the run is about to write into it.
struct FolderReady {
  std::string folder;
};

// The run has no login (no cookie, or the word the extension hands over at a logout): the
// service lists only what the home shows to everyone. Said once, just before ListComplete, so
// that a backup of the public posts alone is never taken for a whole one.
struct NotLoggedIn {};

// The login a schedule kept in the desktop's keyring could not be had: the run goes on without
// it. Said first, before the run's own lines.
enum class KeptLoginTrouble { noKeyring, locked, failed };
struct KeptLoginUnavailable {
  KeptLoginTrouble trouble = KeptLoginTrouble::failed;
  std::string detail{};  // the keyring's own text
};

// An earlier run of the home was asked to wait until `until`, which has not come: the run does
// not start, and asks the service nothing.
struct StillWaiting {
  std::chrono::system_clock::time_point until{};
};

// Another program is writing the home's catalogue, and its opening waits for it.
struct CatalogWaiting {};

// The catalogue is open and holds the home for the run. `setAside`: a damaged catalogue found
// in its place was moved to this path, and a new one started.
struct CatalogOpened {
  std::string setAside{};
};

// The catalogue cannot be used (its disk, its permissions): the run saves the media without it.
struct CatalogUnusable {
  Error error;
};

// The catalogue refuses the run, which does not start: another run holds the home (inUse), a
// newer version of the program wrote it (tooNew), or another program kept it locked (busy).
struct CatalogRefused {
  Error error;
};

// The catalogue could not be written during the run; the media were saved all the same.
struct CatalogFailing {
  std::string detail;
};

// `count` sidecars could not be written; `first` says why the first one was not.
struct SidecarsFailed {
  std::size_t count = 0;
  std::string first{};
};

// The album is being built from the catalogue the run brought up to date: `thumbnails` to make.
struct AlbumStarted {
  std::size_t thumbnails = 0;
};

// Another thumbnail of the album is done.
struct AlbumProgressed {
  std::size_t thumbnailsDone = 0;
  std::size_t thumbnails = 0;
};

struct AlbumReport {
  std::string index;             // the front page's path
  std::size_t pagesWritten = 0;  // month pages written anew; unchanged ones are left alone
  std::size_t thumbnailsMade = 0;
  std::size_t thumbnailsFailed = 0;  // shown as a placeholder, with the reason
  std::string
      firstFailure{};  // of the thumbnails, when some could not be made for a passing reason
};

struct AlbumBuilt {
  AlbumReport report;
};

struct AlbumFailed {
  Error error;
};

using Event =
    std::variant<PageListed, ListCutShort, ListTooLong, ListComplete, PostStarted, AlreadySaved,
                 MediumRequested, TransferStarted, RetryWaiting, ResumeRefused, BytesReceived,
                 MediaFinished, PostFinished, WritesStopped, ServiceUnreachable, FilesSynced,
                 RunFinished, RunFailed, RunStopped, FolderReady, NotLoggedIn, KeptLoginUnavailable,
                 CatalogWaiting, CatalogOpened, CatalogUnusable, CatalogRefused, CatalogFailing,
                 SidecarsFailed, AlbumStarted, AlbumProgressed, AlbumBuilt, AlbumFailed,
                 SlowDownAsked, WaitTooLong, StillWaiting>;

// Hears a run's events, on the job's threads: it must not block for long, and must copy what it
// keeps.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void onEvent(const Event& event) = 0;
};

// Hands each event to several observers, one after another in the order they were added: an
// observer added before another has done with an event before the other hears of it. Each
// program adds its observers once, before the run starts.
class ObserverList final : public Observer {
 public:
  ObserverList() = default;
  ObserverList(std::initializer_list<Observer*> observers) : observers_(observers) {}
  void add(Observer& observer) { observers_.push_back(&observer); }
  void onEvent(const Event& event) override {
    for (Observer* o : observers_) o->onEvent(event);
  }

 private:
  std::vector<Observer*> observers_;
};

}  // namespace tovrin::job
