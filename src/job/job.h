#pragma once

#include <sys/types.h>

#include <stop_token>
#include <string>

#include "analytics/analytics.h"
#include "core/result.h"
#include "core/settings.h"
#include "core/ui_queue.h"

namespace tovrin::app {

inline constexpr const char* kIdleButtonText = "다운로드 시작";
inline constexpr const char* kBusyButtonText = "다운로드 중";

// What a download job reads besides its home ID and cookie: the program-wide reporter, the
// GUI-thread queue and the two controls it changes through it (the window owns them and
// outlives every job), where the service is, and the program's stop request.
struct JobContext {
  analytics::Analytics& reporter;
  UiQueue& gui;
  LogSink& logBox;
  ButtonControl& downloadButton;
  ServiceSettings service = defaultServiceSettings();
  std::stop_token stop;
};

// The folder of a home: $HOME (or the password database's home directory when $HOME is unset
// or empty) + "/Desktop/tovrin/images/" + the home ID made into one folder name. When no home
// directory can be found the program stops here, from whichever thread, with the reason on
// standard error.
std::string homeFolder(const std::string& homeID);

// The mode a home's folder and the folders above it are made with (before the umask).
inline constexpr mode_t kFolderMode = 0777;

// mkdir -p with `mode` for every folder it makes. An error when a part of the path cannot be
// made or the path ends up naming something other than a folder.
Status makeFolders(const std::string& path, mode_t mode);

// The whole run for one home, on the calling thread: folder, post list, at most ten downloads
// at a time, log lines and the button's return to idle through the GUI-thread queue, and the
// download events. Once the program asks to stop, transfers are aborted, no file is written
// and nothing more is queued.
Status runBackup(const std::string& homeID, const std::string& cookie, const JobContext& ctx);

}  // namespace tovrin::app
