/*
 * Puts a shell script in the viewer's place and reads back what it recorded. The script and the
 * reader share only the records folder: each start writes a file there, and calls() parses those
 * files afresh whenever it is asked, which is what waitForCalls() polls.
 */
#include "support/viewer.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace tovrin::test {

namespace fs = std::filesystem;

RecordingViewer::RecordingViewer(const fs::path& bin, fs::perms perms)
    : path_(bin / "xdg-open"), records_(bin / "xdg-open.calls") {
  // Creates bin too when it is missing, as records_ lies inside it; the script could not be
  // written otherwise.
  fs::create_directories(records_);
  // Each start's record appears in one step, under a name of its own: a reader never sees half
  // of one.
  std::ofstream(path_) << "#!/bin/sh\n"
                          "if [ -d \"$1\" ]; then s=folder; else s=missing; fi\n"
                          "t=\"$0.calls/.$$\"\n"
                          "{ printf '%s\\n' \"$s\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; "
                          "done; } > \"$t\"\n"
                          "/bin/mv \"$t\" \"$0.calls/$$\"\n";
  fs::permissions(path_, perms);
}

std::vector<ViewerCall> RecordingViewer::calls() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(records_, ec)) {
    // A start with process id 412 writes ".412" and renames it to "412" when complete, so a
    // leading dot means a record still in the making.
    if (!e.path().filename().string().starts_with(".")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<ViewerCall> calls;
  for (const fs::path& f : files) {
    std::istringstream text(readFile(f));
    ViewerCall call;
    std::string line;
    std::getline(text, line);
    call.folderExisted = line == "folder";
    while (std::getline(text, line)) call.args.push_back(line);
    calls.push_back(std::move(call));
  }
  return calls;
}

bool RecordingViewer::waitForCalls(std::size_t count, std::chrono::milliseconds deadline) const {
  return waitUntil([&] { return calls().size() >= count; }, deadline);
}

}  // namespace tovrin::test
