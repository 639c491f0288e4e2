// tovrin: the window program. Start-up takes the link the desktop started it with (or hands it
// to the instance already running and ends), reports the start, and gives the main thread to
// the toolkit, whose first queued function builds the window. Closing the window ends the
// program.

#include <signal.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "app/app_settings.h"
#include "gui/gui_queue.h"
#include "gui/main_window.h"
#include "gui/preferences.h"
#include "link/handle_url.h"
#include "link/instance.h"
#include "link/link_messages.h"
#include "platform/machine_id.h"
#include "platform/standard_streams.h"
#include "platform/termination_signals.h"
#include "version.h"
#if defined(__APPLE__)
#include "link/url_bridge.h"
#endif

namespace {

using namespace tovrin;

class TovrinApp final : public wxApp {
 public:
  // The toolkit gets no command line of ours to read.
  bool OnInit() override { return true; }

#ifdef __WXOSX__
  // The toolkit installs its own get-URL handler just before this, and it keeps only the last
  // of the links that arrive during start-up: the bridge takes the event over, so that every
  // link reaches the queue. (A quit from the Dock, AppleScript or a logout goes through the
  // toolkit's default session end, which closes the window as its close box does.)
  void OSXOnWillFinishLaunching() override {
    wxApp::OSXOnWillFinishLaunching();
    link::startURLHandler();
  }
  // Should the toolkit's handler get a link all the same, it reaches the same entry.
  void MacOpenURL(const wxString& url) override {
    link::handleLinkURL(url.utf8_str());
  }
#endif
};

// The toolkit's messages. A failed start says why only through its log: the start's log keeps
// the first error for the usage report, and start-up reports it once. Once the toolkit runs,
// its warnings go to standard error rather than into dialog boxes.
class ToolkitLog final : public wxLog {
 public:
  explicit ToolkitLog(bool echo) : echo_(echo) {}
  std::string firstError() const {
    std::lock_guard lock(mutex_);
    return firstError_;
  }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level > wxLOG_Warning) return;
    const std::string text(msg.utf8_str());
    std::lock_guard lock(mutex_);
    if (level == wxLOG_Error && firstError_.empty()) firstError_ = text;
    if (echo_) std::cerr << "tovrin: " << text << std::endl;
  }

 private:
  const bool echo_;
  mutable std::mutex mutex_;
  std::string firstError_;
};

#if defined(__linux__)
// A start for every link: a second start hands its link to the first one, or asks it to come
// forward when it has none, and ends at once: no usage report, no display. False when this start
// handed its link on; otherwise `server` holds the channel, where there can be one.
bool claimInstance(link::LaunchArgs& launch, gui::GuiQueue& gui, gui::MainWindow*& shown,
                   std::unique_ptr<link::InstanceServer>& server) {
  if (!launch.warning.empty()) std::cerr << launch.warning << std::endl;
  auto deliver = [&gui, &shown](std::string url) {
    if (url.empty()) {
      gui.post([&shown] {
        if (shown) shown->bringForward();
      });
    } else {
      gui.post([url = std::move(url)] { link::handleLinkURL(url.c_str()); });
    }
  };
  if (auto folder = link::defaultChannelFolder(); !folder) {
    std::cerr << "tovrin: no single-instance channel: " << folder.error().message << std::endl;
  } else if (auto claim = link::claimOrForward(folder.value(), launch.url, deliver); !claim) {
    std::cerr << "tovrin: no single-instance channel: " << claim.error().message << std::endl;
  } else if (claim->forwarded) {
    link::wipe(launch.url);
    return false;
  } else {
    server = std::move(claim.value().server);
  }
  return true;
}
#endif

// Whether the user lets the program send its usage reports, as the window's box was left.
bool sendsReports() {
  // Nothing may be shown yet: a settings file that cannot be read counts as none.
  const wxLogNull quiet;
  return gui::Preferences().sendReports();
}

// Starts the toolkit. Without a display it cannot: that is reported and said, and false.
bool startToolkit(analytics::Analytics& reporter) {
  // Installed before the toolkit starts, so that the reason of a failed start is caught. A
  // successful start deletes it.
  auto* startLog = new ToolkitLog(false);
  wxLog::SetActiveTarget(startLog);
  char programName[] = "tovrin";
  char* toolkitArgv[] = {programName, nullptr};
  int toolkitArgc = 1;
  if (!wxEntryStart(toolkitArgc, toolkitArgv)) {
    std::string why = startLog->firstError();
    if (why.empty()) why = "the GUI toolkit could not be started";
    (void)reporter.event("error", why, "");
    std::cerr << "tovrin: no display is available, so the window cannot be shown (" << why << ")"
              << std::endl;
    (void)reporter.finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline);
    // The toolkit cannot be cleaned up after a failed start (GTK aborts), so the log target
    // and what the start left behind are not touched again.
    return false;
  }
  wxLog::SetActiveTarget(new ToolkitLog(true));
  wxTheApp->CallOnInit();
  return true;
}

// The window, from its building to its closing, on the toolkit's loop: the program's exit status.
int runWindow(gui::WindowDeps deps, gui::GuiQueue& gui, gui::MainWindow*& shown) {
  gui::MainWindow window(std::move(deps));
  shown = &window;
  wxTheApp->CallAfter([&window] { window.build(); });
  gui.open();
  wxTheApp->OnRun();
  window.shutdown();
  shown = nullptr;
  return window.exitStatus();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__linux__)
  // The desktop starts the program with the link as its argument. The link holds the login
  // cookie, and every local user can read a process's arguments: they go before anything else.
  link::LaunchArgs launch = link::takeLaunchArgs(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  platform::keepStandardStreamsOpen();

  // Links that arrive before the toolkit runs wait in the queue until it does.
  gui::GuiQueue gui;
  // The window, once it is there; read by closures of the queue, on the GUI thread.
  gui::MainWindow* shown = nullptr;

  // SIGTERM (the session ends, a service manager) and SIGHUP (the terminal went away) close the
  // window as its close box does: the job stops, its partial files go, and the program ends
  // with 0. One that comes before the window is there closes it as soon as it is shown. Taken
  // before any other thread starts, so that every thread leaves them to the watcher.
  platform::TerminationSignals signals({SIGTERM, SIGHUP}, [&gui, &shown](int) {
    gui.post([&shown] {
      if (wxFrame* frame = shown ? shown->window() : nullptr) frame->Close();
    });
  });

#if defined(__linux__)
  std::unique_ptr<link::InstanceServer> instanceServer;
  if (!claimInstance(launch, gui, shown, instanceServer)) return 0;
#endif

  const app::AppSettings settings = app::appSettings();
  const std::unique_ptr<analytics::Analytics> reporter =
      analytics::makeReporter(version::kReportUserAgent, platform::machineID(), settings.analytics);
  // The program's wxApp comes before the toolkit starts, so that the window's settings can be
  // read first: a user who turned the reports off in the window gets no report of the start.
  wxApp::SetInstance(new TovrinApp);
  analytics::ReportSwitch startReports(*reporter, sendsReports());
  (void)startReports.pageView();

#if defined(__linux__)
  if (!launch.url.empty()) link::handleLinkURL(launch.url.c_str());
  link::wipe(launch.url);
#endif
  link::cookie.set("");

  if (!startToolkit(startReports)) return 0;
  gui::WindowDeps deps{*reporter, gui, settings.service, [] { wxTheApp->ExitMainLoop(); }};
#if defined(__linux__)
  deps.closeChannel = [&instanceServer] { instanceServer.reset(); };
#endif
  const int status = runWindow(std::move(deps), gui, shown);
  // The window is gone; the reports still queued, "close" last, get one deadline together.
  (void)reporter->finish(std::chrono::steady_clock::now() + analytics::kFinishDeadline);
#if defined(__linux__)
  instanceServer.reset();  // already gone when the window was closed
#endif
  wxEntryCleanup();
  return status;
}
