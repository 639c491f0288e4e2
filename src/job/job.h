#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/settings.h"
#include "core/stop_token.h"
#include "job/events.h"

namespace tovrin::job {

// A file an earlier run saved for a post, as the backup's record knows it.
struct RecordedFile {
  std::string name;  // in the home's folder
  std::uint64_t bytes = 0;
  bool changed = false;             // a check found it other than it was saved
  std::optional<MediaKind> kind{};  // none: found by name in an older backup
  std::string source{};  // the address it was fetched from; empty when the record has none
};

// What the backup's record knows of the files of earlier runs, asked by the workers of an
// incremental run, several at once.
class SavedRecord {
 public:
  virtual ~SavedRecord() = default;
  // The files saved for the post, photo first; empty when the record knows none.
  virtual std::vector<RecordedFile> filesOf(const std::string& postID) const = 0;
  // Calls `f` with every file the record knows, and the post it was saved for.
  virtual void forEachFile(
      const std::function<void(const std::string& postID, const RecordedFile& file)>& f) const = 0;
};

// What a backup run reads besides its home: who hears its events (outliving the run), where the
// service is, the program's stop request and, for an incremental run, the backup's record
// (null: none).
struct JobContext {
  Observer& observer;
  ServiceSettings service = defaultServiceSettings();
  StopToken stop;
  const SavedRecord* record = nullptr;
  // Where a large medium's transfer that breaks off keeps what it had (null: nothing is kept,
  // and every transfer starts from the first byte).
  PartialTransfers* partials = nullptr;
};

// The home to back up: its ID, the login cookie (empty: none) and the folder it goes into.
struct Home {
  std::string id;
  std::string cookie;
  std::string folder;
  // An incremental run: a post is not fetched again when the record's files of it are all in
  // the folder at the size they were saved with, and still of the media the post has (its photo
  // at the address it was fetched from) or, for a post the record does not know, when a file of
  // its name (up to the extension) is.
  bool skipExisting = false;
};

// The folder of a home: the user's desktop folder (see platform::desktopFolder) under $HOME (or
// the password database's home directory when $HOME is unset or empty) + "/tovrin/images/" +
// the home ID made into one folder name. An error when no home directory can be found.
Result<std::string> homeFolder(const std::string& homeID);

// The folder the homes' folders go under by default: homeFolder()'s without the home's own.
Result<std::string> homesFolder();

// The folder of a home directly under `parent`: the home ID made into one folder name.
std::string homeFolderUnder(const std::string& parent, const std::string& homeID);

// The mode a home's folder and the folders above it are made with (before the umask).
inline constexpr mode_t kFolderMode = 0777;

// Removes a home's folder that a run made for a home the service does not know, with the
// catalogue the run began in it, when the folder holds nothing else: a mistyped home ID leaves
// nothing behind. A folder that holds anything more is left as it is.
void removeFolderOfUnknownHome(const std::string& folder);

// mkdir -p with `mode` for every folder it makes. An error when a part of the path cannot be
// made or the path ends up naming something other than a folder.
Status makeFolders(const std::string& path, mode_t mode);

// The whole run for one home, on the calling thread: its folder, the post list, at most ten
// downloads at a time, told to the observer as it goes. It ends with
// RunFinished, RunFailed or, once the program has asked to stop, RunStopped: transfers are then
// aborted, no file is written and no other event follows. The error is that of RunFailed, or a
// `stopped` one.
Status runBackup(const Home& home, const JobContext& ctx);

// What an incremental run would do with a kept post.
enum class PostPlan {
  fresh,    // fetch it: no run saved it
  changed,  // fetch it again: the record has it, but a file of it is missing or other than it
            // was saved, or the post now stands for other media (a photo of another address)
  saved,    // leave it: its files are in the folder as they were saved
  skipped,  // leave it: a Flash post, which a run saves nothing of, on purpose
};

struct PlannedPost {
  std::string postID;
  PostPlan plan = PostPlan::fresh;
};

// What a run of the home would do, told without doing it: the kept posts in list order.
struct BackupPlan {
  std::vector<PlannedPost> posts;
  // The list's first page was refused (a home the service does not know): nothing was listed.
  bool firstPageRefused = false;
};

// Reads the home's list as runBackup does, told to the observer as it goes (PageListed,
// ListCutShort, ListTooLong; RunFailed when the list cannot be read, RunStopped once the program
// has asked to stop), and says of each kept post what an incremental run would do with it, from
// the folder (which may not exist) and the record (ctx.record; null: none). It makes no folder
// and writes, moves and fetches no file. The error is that of RunFailed, or a `stopped` one.
Result<BackupPlan> planBackup(const Home& home, const JobContext& ctx);

}  // namespace tovrin::job
