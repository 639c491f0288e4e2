#pragma once

#include <sys/types.h>

#include <string>

#include "core/result.h"
#include "core/settings.h"
#include "core/stop_token.h"
#include "job/events.h"

namespace tovrin::job {

// What a backup run reads besides its home: who hears its events (outliving the run), where the
// service is, and the program's stop request.
struct JobContext {
  Observer& observer;
  ServiceSettings service = defaultServiceSettings();
  StopToken stop;
};

// The home to back up: its ID, the login cookie (empty: none) and the folder it goes into.
struct Home {
  std::string id;
  std::string cookie;
  std::string folder;
  // An incremental run: a post whose file is in the folder already (the same name up to the
  // extension) is not fetched again.
  bool skipExisting = false;
};

// The folder of a home: the user's desktop folder (see platform::desktopFolder) under $HOME (or
// the password database's home directory when $HOME is unset or empty) + "/tovrin/images/" +
// the home ID made into one folder name. An error when no home directory can be found.
Result<std::string> homeFolder(const std::string& homeID);

// The folder of a home directly under `parent`: the home ID made into one folder name.
std::string homeFolderUnder(const std::string& parent, const std::string& homeID);

// The mode a home's folder and the folders above it are made with (before the umask).
inline constexpr mode_t kFolderMode = 0777;

// mkdir -p with `mode` for every folder it makes. An error when a part of the path cannot be
// made or the path ends up naming something other than a folder.
Status makeFolders(const std::string& path, mode_t mode);

// The whole run for one home, on the calling thread: its folder, the post list, at most ten
// downloads at a time, told to the observer as it goes. It ends with
// RunFinished, RunFailed or, once the program has asked to stop, RunStopped: transfers are then
// aborted, no file is written and no other event follows. The error is that of RunFailed, or a
// `stopped` one.
Status runBackup(const Home& home, const JobContext& ctx);

}  // namespace tovrin::job
