#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/analytics.h"
#include "app/backup_session.h"
#include "core/settings.h"
#include "core/stop_token.h"
#include "gui/gui_queue.h"
#include "gui/preferences.h"
#include "job/events.h"
#include "link/link_messages.h"
#include "messages/progress.h"

class wxButton;
class wxCheckBox;
class wxCloseEvent;
class wxCollapsiblePane;
class wxCollapsiblePaneEvent;
class wxCommandEvent;
class wxFrame;
class wxGauge;
class wxStaticText;
class wxTextCtrl;
class wxIdleEvent;
class wxPanel;
class wxBoxSizer;
class wxSizerItem;
class wxWindow;
class wxTimerEvent;

namespace tovrin::gui {

// The window title: product name and version.
std::string windowTitle();

// What the window takes from the rest of the program.
struct WindowDeps {
  analytics::Analytics& reporter;
  GuiQueue& gui;
  ServiceSettings service;
  // Leaves the GUI loop; the closing handler calls it.
  std::function<void()> leaveLoop;
  link::LinkQueue& links = link::linkQueue;
  link::CookieStore& cookies = link::cookie;
  // Stops the single-instance channel, where there is one; the closing handler calls it.
  std::function<void()> closeChannel = {};
  // Asks the user for the folder the homes go under, starting at `start`: the one chosen, or
  // nothing when the user chose none. Empty: the toolkit's folder dialog.
  std::function<std::optional<std::string>(wxWindow& parent, const std::string& start)>
      chooseFolder = {};
  // Shows a folder or a page in the desktop's viewer, as platform::showFolder does (empty: that
  // one); called from the job's thread too.
  std::function<bool(const std::string& place)> showPlace = {};
  // The tovrin-cli that the scheduled backups run, an absolute path. Empty: the one installed
  // beside this program, or else the one found through PATH.
  std::string scheduledProgram = {};
};

// What the window's schedule thread found or did: whether a backup is scheduled now, and the
// log lines that say what happened.
struct ScheduleOutcome {
  bool on = false;
  std::vector<std::string> lines;
};

// The one window: how to link a login, whether one is linked, the home ID, the button that
// starts a download job (Enter in the entry too), the section of options (closed until opened),
// the running log, the run's progress, the button that checks the saved files and, below them
// all, the buttons that open what the last run made. Its usage reports go only while the user
// lets them (the options' box). It owns
// the job's thread, the thread that installs and removes the scheduled backup, and the
// link-message listener, and shows what they say through the GUI-thread queue. It outlives the
// window's controls: what reaches it once they are gone is dropped.
class MainWindow {
 public:
  explicit MainWindow(WindowDeps deps);
  // Stops as shutdown() does, and takes the window away if it is still there.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window builder: makes and shows the window, then starts the link-message listener.
  // Once, on the GUI thread.
  void build();
  // Shows the window, de-iconized, in front of the others: a second start of the program asks
  // for it. GUI thread; nothing before build() or once the window is gone.
  void bringForward();
  // Once the GUI loop has been left: drops whatever is still queued for the controls, stops a
  // running job and waits for it, and stops the listener. GUI thread; may be repeated.
  void shutdown();

  // The window and its named controls; null before build() and once the window is gone.
  wxFrame* window() const;
  wxStaticText* loginLabel() const;
  wxTextCtrl* homeIDEntry() const;
  wxButton* downloadButton() const;
  wxButton* verifyButton() const;
  wxCheckBox* skipExistingBox() const;
  wxCheckBox* keepAlbumBox() const;
  wxCheckBox* slowPaceBox() const;
  wxCollapsiblePane* optionsPane() const;
  // The folder the home in the entry goes into, and the button that chooses where homes go.
  wxStaticText* destinationText() const;
  wxButton* destinationButton() const;
  wxCheckBox* sendReportsBox() const;
  // Ticked while a daily backup of a home is scheduled; disabled while the schedule is being
  // looked at, installed or removed.
  wxCheckBox* dailyBackupBox() const;
  wxButton* openAlbumButton() const;
  wxButton* openFolderButton() const;
  wxTextCtrl* logBox() const;
  wxGauge* progressBar() const;
  wxStaticText* statusLine() const;
  // Appends a line at the end of the log box. A reader who sees the end keeps seeing it; one
  // who has scrolled up keeps the view. Nothing once the box is gone. GUI thread.
  void appendLog(const std::string& line);
  // What shows the runs' events in the window; tests play a run to it.
  job::Observer& jobObserver();
  // The program's exit status: 1 once a run found no home directory, 0 otherwise.
  int exitStatus() const { return exitStatus_; }

 private:
  struct Controls;
  class JobView;
  class CheckView;
  class LinkView;
  std::pair<wxSizerItem*, wxSizerItem*> addControls(wxWindow& frame, wxPanel& panel,
                                                    wxBoxSizer& column);
  // The section of options, its rows made in `pane`.
  void addOptions(wxCollapsiblePane& pane);
  // The row of the buttons that open what a run made.
  wxBoxSizer* addOpenButtons(wxPanel& panel);
  void onOptionsToggled(wxCollapsiblePaneEvent& event);
  // The window's least size for the controls as they are, the window made taller when it is
  // smaller than that.
  void fitToControls();
  void onChooseFolder(wxCommandEvent& event);
  void onDailyBackup(wxCommandEvent& event);
  // `work` on the schedule's thread, the box disabled until its outcome is shown.
  void startScheduling(std::function<ScheduleOutcome()> work);
  void showScheduled(const ScheduleOutcome& outcome);
  // The folder the homes go under: the one chosen, or the default.
  Result<std::string> homesFolder() const;
  // The destination row brought up to date with the entry and the chosen folder.
  void showDestination();
  // A run has ended: what it made, the album's front page and the home's folder (empty when it
  // made none), can be opened.
  void showRunEnd(const std::string& album, const std::string& folder);
  void onClick(wxCommandEvent& event);
  void onVerify(wxCommandEvent& event);
  // The check of a home's files against its catalogue, on the job's thread.
  void verifyHome(const std::string& homeID, const std::string& chosen, const StopToken& stop);
  // The home ID in the entry, with both buttons made busy for a job; empty (and the log asking
  // for one) when there is none, or while a job runs.
  std::string takeHomeID();
  void onClose(wxCloseEvent& event);
  void onTick(wxTimerEvent& event);
  void onLogIdle(wxIdleEvent& event);
  // The progress bar and status line; an older snapshot than the one shown is dropped.
  void showProgress(const messages::Progress& progress);
  // Back to the idle button, ready for another run.
  void showIdle();
  // One run on the job's thread, of the home `backup` names, into its folder under `chosen` (the
  // folder the user chose for the homes; empty: the default).
  void runHome(app::BackupOptions backup, const std::string& chosen, StopToken stop);
  // A run found no home directory: says so on standard error and ends the program with 1.
  void endForMissingHome(const std::string& why);

  WindowDeps deps_;
  std::unique_ptr<Controls> controls_;
  Preferences preferences_;
  analytics::ReportSwitch reports_;  // every report of the window's goes through it
  std::unique_ptr<JobView> jobView_;
  std::unique_ptr<CheckView> checkView_;
  std::unique_ptr<LinkView> linkView_;
  std::unique_ptr<link::LinkListener> listener_;
  int exitStatus_ = 0;
  std::uint64_t progressShown_ = 0;  // the sequence number of the progress shown
  bool closeReported_ = true;
  JThread job_;
  JThread scheduling_;  // installs and removes the scheduled backup; one at a time
};

}  // namespace tovrin::gui
