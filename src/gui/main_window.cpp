#include "gui/main_window.h"

#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/dirdlg.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check_session.h"
#include "core/diag.h"
#include "gui/app_icon.h"
#include "job/job.h"
#include "keyring/login_keyring.h"
#include "messages/catalog_lines.h"
#include "messages/keyring_lines.h"
#include "messages/link_lines.h"
#include "messages/log_text.h"
#include "messages/messages.h"
#include "messages/schedule_lines.h"
#include "platform/executable_path.h"
#include "platform/open_browser.h"
#include "schedule/schedule.h"
#include "version.h"

namespace tovrin::gui {

using messages::Progress;
using messages::ProgressMeter;

namespace {

constexpr const char* kIntroText1 =
    "Grumvale 로그인 후, 크롬 Extension을 이용하여 Tovrin와 연동하시면";
constexpr const char* kIntroText2 = "비공개 사진첩도 모두 다운로드 가능합니다.";
constexpr const char* kLoggedOutText = "현재 로그아웃 중";
constexpr const char* kLoggedInText = "현재 로그인 중";
constexpr const char* kIdleButtonText = "다운로드 시작";
constexpr const char* kBusyButtonText = "다운로드 중";
constexpr const char* kSkipExistingText = "이미 받은 파일 건너뛰기";
constexpr const char* kKeepAlbumText = "앨범 페이지와 사진 정보도 저장";
constexpr const char* kAskForHomeIDText = "미니홈피 주소를 입력해주세요!! \n";
constexpr const char* kVerifyButtonText = "저장된 파일 확인";
constexpr const char* kVerifyingButtonText = "확인 중";
constexpr const char* kOptionsText = "옵션";
constexpr const char* kDestinationText = "저장 폴더:";
constexpr const char* kChooseFolderText = "폴더 선택…";
constexpr const char* kChooseFolderTitle = "사진을 저장할 폴더 선택";
constexpr const char* kSendReportsText = "사용 통계 보내기";
constexpr const char* kDailyBackupText = "매일 자동으로 백업";
constexpr const char* kSlowPaceText = "천천히 받기";
// "천천히 받기": two requests a second for the whole run, a pace no service takes for a flood, at
// which a home of a thousand photos still takes under ten minutes.
constexpr double kSlowRequestsPerSecond = 2;
constexpr const char* kOpenAlbumText = "앨범 열기";
constexpr const char* kOpenFolderText = "폴더 열기";

constexpr int kClientWidth = 500;
constexpr int kClientHeight = 400;
constexpr int kMargin = 12;  // around the content
constexpr int kPadding = 6;  // between neighbouring controls
constexpr int kEntryWidth = 160;
// However small the window is made, the log keeps room for this many lines: in two, GTK's scroll
// bar would not fit beside them.
constexpr int kLeastLogLines = 3;
// Without news from the job (a stalled transfer), the speed shown is brought up to date this
// often.
constexpr int kTickMilliseconds = 500;

wxString fromUtf8(const std::string& text) {
  return wxString::FromUTF8(text.data(), text.size());
}

std::string toUtf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

// The folder of a home under the folder the user chose for the homes (empty: the default). A
// chosen folder is to the window what --output is to tovrin-cli.
Result<std::string> homeFolderIn(const std::string& chosen, const std::string& homeID) {
  if (chosen.empty()) return job::homeFolder(homeID);
  return job::homeFolderUnder(chosen, homeID);
}

// The tovrin-cli installed beside this program, or else the first one on PATH; empty when there
// is none. The scheduler runs it by its absolute path, from no folder in particular.
std::string installedCli() {
  const std::string self = platform::executablePath();
  if (const auto slash = self.rfind('/'); slash != std::string::npos) {
    std::string beside = self.substr(0, slash + 1) + "tovrin-cli";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::string_view dir = rest.substr(0, colon);
    rest.remove_prefix(std::min(colon + 1, rest.size()));
    if (!dir.starts_with('/')) continue;
    std::string found = std::string(dir) + "/tovrin-cli";
    if (::access(found.c_str(), X_OK) == 0) return found;
  }
  return {};
}

// Each line of `text`, its "\n" kept: the log takes one line at a time.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Whether a backup is scheduled, as the window starts.
ScheduleOutcome lookForSchedule() {
  auto shown = schedule::show();
  if (!shown) return {.on = false, .lines = linesOf(messages::scheduleFailedLine(shown.error()))};
  return {.on = shown->plan.has_value(), .lines = {}};
}

// The login the link handed over kept in the keyring for the scheduled runs, which have no
// link; a window without one leaves them none of an earlier login either. A keyring that cannot
// take it leaves them to run without it, as they say; its own text goes beside the line.
std::vector<std::string> keepLogin(const std::string& base, const std::string& cookie) {
  if (cookie.empty() || cookie == "logout") {
    (void)keyring::forgetLogin(base);
    return {};
  }
  if (auto kept = keyring::storeLogin(base, cookie); !kept) {
    (void)diagWrite(kept.error().message + "\n");
    return {messages::keyringUnusableLine(kept.error())};
  }
  return {messages::loginKeptLine()};
}

// Schedules `plan` as tovrin-cli --schedule does, and keeps the login for it. The files written
// are a schedule, even when the scheduler could not be told of it.
ScheduleOutcome scheduleBackups(const schedule::Plan& plan, const std::string& program,
                                const std::string& base, const std::string& cookie) {
  const std::string cli = program.empty() ? installedCli() : program;
  auto installed = schedule::install(plan, cli);
  if (!installed) {
    return {.on = false, .lines = linesOf(messages::scheduleFailedLine(installed.error()))};
  }
  ScheduleOutcome outcome{.on = true, .lines = keepLogin(base, cookie)};
  for (std::string& line : linesOf(messages::installedLines(plan, installed.value()))) {
    outcome.lines.push_back(std::move(line));
  }
  return outcome;
}

// Removes the schedule, and the login that was kept for it alone.
ScheduleOutcome unscheduleBackups(const std::string& base) {
  auto removed = schedule::remove();
  if (!removed) {
    return {.on = true, .lines = linesOf(messages::scheduleFailedLine(removed.error()))};
  }
  (void)keyring::forgetLogin(base);
  return {.on = false, .lines = linesOf(messages::removedLines(removed.value()))};
}

std::optional<std::string> askForFolder(wxWindow& parent, const std::string& start) {
  wxDirDialog dialog(&parent, fromUtf8(kChooseFolderTitle), fromUtf8(start));
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return toUtf8(dialog.GetPath());
}

// Whether the log follows its end. The toolkit scrolls it down to follow, and up only when the
// window makes the view taller; so a move up in a view as tall as before is the reader's, and a
// view that shows the end follows it.
struct LogFollow {
  bool following = true;  // an empty log shows its end
  int position = 0;       // where the view was last seen
  int height = 0;         // and how tall it was

  // Where the view is now.
  int seen(const wxTextCtrl& box) {
    const int now = box.GetScrollPos(wxVERTICAL);
    const int view = box.GetScrollThumb(wxVERTICAL);
    if (now + view >= box.GetScrollRange(wxVERTICAL)) {
      following = true;
    } else if (now < position && view == height) {
      following = false;
    }
    position = now;
    height = view;
    return now;
  }
};

// Appends at the end and keeps the selection. A view that shows the end follows it; any other
// stays where the reader had it.
//
// Following goes on until the reader scrolls up. Whether the view shows the end cannot be told
// from where it is alone: the new text is laid out, and the toolkit scrolls down to it, only
// later, and another line may come before that is done.
//
// To follow, the end is shown once the new text has been laid out, which the toolkit's own
// "show position" waits for. To stay, the toolkit's own append moves the cursor to the end and
// scrolls there: under GTK it starts an animated scroll, and it may leave another scroll for when
// the new text has been laid out. So the view is set back twice: to a different position first,
// since setting the position the animation starts from would be taken as no change, and setting it
// ends the animation; then to where it was. The scroll left for later is replaced by one to a
// character that is in view already, and so moves nothing: the one in the middle of the view, or,
// when the laid-out text does not reach that far, the first one in view.
void appendToLog(wxTextCtrl& box, const wxString& text, LogFollow& follow) {
  long from = 0;
  long to = 0;
  box.GetSelection(&from, &to);
  const int scrolled = follow.seen(box);
  if (follow.following) {
    box.AppendText(text);
    box.SetSelection(from, to);
    box.ShowPosition(box.GetLastPosition());
    return;
  }

  const wxSize view = box.GetClientSize();
  long inView = 0;
  bool knowView =
      box.HitTest(wxPoint(view.GetWidth() / 2, view.GetHeight() / 2), &inView) != wxTE_HT_UNKNOWN;
  if (knowView && inView >= box.GetLastPosition()) {
    knowView = box.HitTest(wxPoint(0, 0), &inView) != wxTE_HT_UNKNOWN;
  }

  box.AppendText(text);

  box.SetSelection(from, to);
  if (knowView) box.ShowPosition(inView);
  box.SetScrollPos(wxVERTICAL, scrolled + 1);
  box.SetScrollPos(wxVERTICAL, scrolled);
}

// The window's column of controls, each as high as it needs to be but the log, which takes the
// height the window gains or loses, and only in whole lines: a view that ends part-way through
// a line shows its top line cut in half once it follows the end. What is left over goes above
// the control below the log, as part of its border, so that the box places every control once,
// where it stays.
class Column final : public wxBoxSizer {
 public:
  Column() : wxBoxSizer(wxVERTICAL) {}

  // The log's item and the next one's; the height of one of the log's lines, and the part of its
  // height that shows no text (its frame), which only the toolkit knows: measured on the shown
  // control.
  void holdLog(wxSizerItem& log, wxSizerItem& next, int lineHeight, int frame) {
    log_ = &log;
    next_ = &next;
    border_ = next.GetBorder();
    lineHeight_ = lineHeight;
    frame_ = frame;
    log.GetWindow()->SetMinSize(wxSize(-1, frame + kLeastLogLines * lineHeight));
  }

  void RepositionChildren(const wxSize& minSize) override {
    if (!log_ || lineHeight_ <= 0) {
      wxBoxSizer::RepositionChildren(minSize);
      return;
    }
    // What is left over now is part of the least height; the log would have it, and all the
    // room beyond the least height, if nothing were left over.
    const int before = next_->GetBorder() - border_;
    const int least = log_->GetMinSize().GetHeight();
    const int full = least + GetSize().GetHeight() - minSize.GetHeight() + before;
    const int view = full - frame_;
    const int left = full >= least && view >= lineHeight_ ? view % lineHeight_ : 0;
    next_->SetBorder(border_ + left);
    wxBoxSizer::RepositionChildren(wxSize(minSize.GetWidth(), minSize.GetHeight() - before + left));
  }

 private:
  wxSizerItem* log_ = nullptr;
  wxSizerItem* next_ = nullptr;
  int border_ = 0;
  int lineHeight_ = 0;
  int frame_ = 0;
};

// An event's lines: the log's kept to be shown on the GUI thread, the diagnostics written at
// once, from the job's thread, as they come.
class EventLines final : public messages::LineSink {
 public:
  void logLine(std::string line) override { log.push_back(std::move(line)); }
  void diagnostic(std::string_view text, messages::Diagnostic) override { (void)diagWrite(text); }

  std::vector<std::string> log;
};

}  // namespace

// The window's controls, each held by a weak reference: a change that arrives once the window
// is gone does nothing.
struct MainWindow::Controls {
  wxWeakRef<wxFrame> frame;
  wxWeakRef<wxTextCtrl> logBox;
  wxWeakRef<wxButton> downloadButton;
  wxWeakRef<wxButton> verifyButton;
  wxWeakRef<wxCheckBox> skipExisting;
  wxWeakRef<wxCheckBox> keepAlbum;
  wxWeakRef<wxCheckBox> slowPace;
  wxWeakRef<wxCollapsiblePane> options;
  wxWeakRef<wxStaticText> destination;
  wxWeakRef<wxButton> chooseFolder;
  wxWeakRef<wxCheckBox> sendReports;
  wxWeakRef<wxCheckBox> dailyBackup;
  wxWeakRef<wxButton> openAlbum;
  wxWeakRef<wxButton> openFolder;
  std::string albumToOpen;   // the last run's album's front page
  std::string folderToOpen;  // and its home's folder
  wxWeakRef<wxStaticText> loginLabel;
  wxWeakRef<wxTextCtrl> homeIDEntry;
  wxWeakRef<wxGauge> progressBar;
  wxWeakRef<wxStaticText> statusLine;
  std::unique_ptr<wxTimer> ticker;  // runs while a job does
  LogFollow logFollow;
};

// Shows a run's events: their log lines in the log box, the progress now and then, and, once
// the run has ended, the idle button and what can be opened of what it made. The one hop to the
// GUI thread per event carries copies; an event that brings no line and no due progress (most
// chunks of bytes) makes none.
class MainWindow::JobView final : public job::Observer {
 public:
  explicit JobView(MainWindow& window) : window_(window) {}

  // Before a run starts: nothing known of it yet.
  void begin() {
    std::lock_guard lock(mutex_);
    places_ = {};
  }

  void onEvent(const job::Event& event) override {
    showFolderOnceListed(event);
    EventLines lines;
    messages::render(event, lines);
    const bool finished = std::holds_alternative<job::RunFinished>(event);
    // A refused catalogue, or a wait the service asked for that has not passed, ends the run
    // before it starts.
    const bool failed = std::holds_alternative<job::RunFailed>(event) ||
                        std::holds_alternative<job::CatalogRefused>(event) ||
                        std::holds_alternative<job::StillWaiting>(event);
    // The posts not saved close the run's account, as tovrin-cli's does.
    if (const auto* run = std::get_if<job::RunFinished>(&event)) {
      for (std::string& line : messages::notSavedLines(run->summary)) {
        lines.logLine(std::move(line));
      }
    } else if (const auto* stopped = std::get_if<job::RunStopped>(&event);
               stopped && stopped->soFar) {
      for (std::string& line : messages::notSavedLines(*stopped->soFar)) {
        lines.logLine(std::move(line));
      }
    }
    std::optional<Progress> progress = meter_.hear(event, ProgressMeter::Clock::now());

    if (lines.log.empty() && !finished && !failed && !progress) return;
    Places made;
    if (finished || failed) made = placesMade(event);
    window_.deps_.gui.post([window = &window_, log = std::move(lines.log), finished, failed,
                            progress, made = std::move(made)] {
      if (progress) window->showProgress(*progress);
      // A finished run shows the idle button before its last line, a failed one after.
      if (finished) window->showIdle();
      for (const std::string& line : log) window->appendLog(line);
      if (failed) window->showIdle();
      if (finished || failed) window->showRunEnd(made.album, made.folder);
    });
  }

  ProgressMeter& meter() { return meter_; }

 private:
  // What a run made that the user may open; each empty until there is one.
  struct Places {
    std::string folder;  // the home's
    std::string album;   // the album's front page
    bool folderShown = false;
    bool firstPageRefused = false;  // an unknown home's, among others
  };

  // The viewer shows the home's folder once the service has answered with the home's first
  // page: the folder of a home it does not know is removed again at the run's end. Shown from
  // the job's thread, so that the GUI's loop is not held up by the viewer's start.
  void showFolderOnceListed(const job::Event& event) {
    std::string show;
    {
      std::lock_guard lock(mutex_);
      if (const auto* ready = std::get_if<job::FolderReady>(&event)) {
        places_.folder = ready->folder;
      } else if (const auto* cut = std::get_if<job::ListCutShort>(&event)) {
        places_.firstPageRefused = places_.firstPageRefused || cut->firstPage;
      } else if (const auto* built = std::get_if<job::AlbumBuilt>(&event)) {
        places_.album = built->report.index;
      }
      const bool listed =
          std::holds_alternative<job::PageListed>(event) ||
          (std::holds_alternative<job::ListComplete>(event) && !places_.firstPageRefused);
      if (listed && !places_.folderShown && !places_.folder.empty()) {
        places_.folderShown = true;
        show = places_.folder;
      }
    }
    if (!show.empty()) (void)window_.deps_.showPlace(show);
  }

  // Once the run has ended: its album, and its folder unless it was removed again.
  Places placesMade(const job::Event& event) {
    std::lock_guard lock(mutex_);
    Places made = places_;
    const auto* run = std::get_if<job::RunFinished>(&event);
    if (run && run->summary.homeNotFound) made.folder.clear();
    return made;
  }

  MainWindow& window_;
  ProgressMeter meter_;
  std::mutex mutex_;
  Places places_;  // of the run under way, guarded by mutex_
};

// Shows a check's events: its lines in the log, its progress in the bar and the status line,
// and the idle button once it has ended.
class MainWindow::CheckView final : public catalog::CheckObserver {
 public:
  explicit CheckView(MainWindow& window) : window_(window) {}

  void onEvent(const catalog::CheckEvent& event) override {
    if (const auto* progress = std::get_if<catalog::VerifyProgress>(&event)) {
      showProgress(*progress);
      return;
    }
    EventLines lines;
    messages::renderCheck(event, lines);
    const bool ended = std::holds_alternative<catalog::CheckNeverBackedUp>(event) ||
                       std::holds_alternative<catalog::CheckRefused>(event) ||
                       std::holds_alternative<catalog::CheckFinished>(event) ||
                       std::holds_alternative<catalog::CheckFailed>(event);
    window_.deps_.gui.post([window = &window_, log = std::move(lines.log), ended] {
      for (const std::string& line : log) window->appendLog(line);
      if (ended) window->showIdle();
    });
  }

 private:
  void showProgress(const catalog::VerifyProgress& progress) {
    // The bar in thousandths: a home's bytes do not fit the toolkit's int.
    const int done =
        progress.bytes == 0 ? 1000 : static_cast<int>(progress.bytesDone * 1000 / progress.bytes);
    window_.deps_.gui.post(
        [controls = window_.controls_.get(), done, text = messages::verifyStatusText(progress)] {
          if (wxGauge* bar = controls->progressBar) {
            bar->SetRange(1000);
            bar->SetValue(done);
          }
          if (wxStaticText* status = controls->statusLine) status->SetLabelText(fromUtf8(text));
        });
  }

  MainWindow& window_;
};

// Shows what link messages bring: the login label and the home ID in the entry.
class MainWindow::LinkView final : public link::LinkObserver {
 public:
  explicit LinkView(MainWindow& window) : window_(window) {}

  void loggedIn() override {
    window_.deps_.gui.post([controls = window_.controls_.get()] {
      wxStaticText* label = controls->loginLabel;
      if (!label) return;
      label->SetLabelText(fromUtf8(kLoggedInText));
      label->GetParent()->Layout();
    });
  }
  void homeIDLinked(const std::string& homeID) override {
    window_.deps_.gui.post([&window = window_, homeID] {
      if (wxTextCtrl* entry = window.controls_->homeIDEntry) {
        entry->ChangeValue(fromUtf8(homeID));
        window.showDestination();
      }
    });
  }
  void fieldRefused(link::LinkField field) override {
    window_.deps_.gui.post(
        [&window = window_, line = messages::linkRefusedLine(field)] { window.appendLog(line); });
  }

 private:
  MainWindow& window_;
};

std::string windowTitle() {
  return version::kWindowTitle;
}

MainWindow::MainWindow(WindowDeps deps)
    : deps_(std::move(deps)),
      controls_(std::make_unique<Controls>()),
      reports_(deps_.reporter, preferences_.sendReports()),
      jobView_(std::make_unique<JobView>(*this)),
      checkView_(std::make_unique<CheckView>(*this)),
      linkView_(std::make_unique<LinkView>(*this)) {
  if (!deps_.chooseFolder) deps_.chooseFolder = askForFolder;
  if (!deps_.showPlace) deps_.showPlace = platform::showFolder;
}

MainWindow::~MainWindow() {
  shutdown();
  if (wxFrame* frame = controls_->frame) {
    // The handlers point at this object, which is going away before the window is.
    frame->Unbind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
    if (wxButton* button = controls_->downloadButton) {
      button->Unbind(wxEVT_BUTTON, &MainWindow::onClick, this);
    }
    if (wxButton* verify = controls_->verifyButton) {
      verify->Unbind(wxEVT_BUTTON, &MainWindow::onVerify, this);
    }
    if (wxButton* choose = controls_->chooseFolder) {
      choose->Unbind(wxEVT_BUTTON, &MainWindow::onChooseFolder, this);
    }
    if (wxCheckBox* daily = controls_->dailyBackup) {
      daily->Unbind(wxEVT_CHECKBOX, &MainWindow::onDailyBackup, this);
    }
    if (wxCollapsiblePane* options = controls_->options) {
      options->Unbind(wxEVT_COLLAPSIBLEPANE_CHANGED, &MainWindow::onOptionsToggled, this);
    }
    if (wxTextCtrl* entry = controls_->homeIDEntry) {
      entry->Unbind(wxEVT_TEXT_ENTER, &MainWindow::onClick, this);
    }
    if (wxTextCtrl* log = controls_->logBox) {
      log->Unbind(wxEVT_IDLE, &MainWindow::onLogIdle, this);
    }
    frame->Destroy();
  }
}

// The controls in their column, top to bottom, each kept in `controls`; the log's item and the
// one below it, whose border takes what the log leaves over.
std::pair<wxSizerItem*, wxSizerItem*> MainWindow::addControls(wxWindow& frame, wxPanel& panel,
                                                              wxBoxSizer& column) {
  auto label = [&panel](const std::string& text) {
    auto* l = new wxStaticText(&panel, wxID_ANY, wxString());
    l->SetLabelText(fromUtf8(text));
    return l;
  };
  // Children keep their natural height, but the log; across they take the box's width.
  const wxSizerFlags first = wxSizerFlags().Expand();
  const wxSizerFlags next = wxSizerFlags().Expand().Border(wxTOP, kPadding);
  column.Add(label(kIntroText1), first);
  column.Add(label(kIntroText2), next);
  wxStaticText* login = label(kLoggedOutText);
  column.Add(login, next);
  column.Add(new wxStaticLine(&panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL),
             next);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  wxStaticText* prefix = label(deps_.service.base + "/home/new/");
  auto* entry = new wxTextCtrl(&panel, wxID_ANY, wxString(), wxDefaultPosition,
                               wxSize(frame.FromDIP(kEntryWidth), -1), wxTE_PROCESS_ENTER);
  entry->Bind(wxEVT_TEXT_ENTER, &MainWindow::onClick, this);
  entry->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { showDestination(); });
  row->Add(prefix, wxSizerFlags().CenterVertical());
  row->Add(entry, wxSizerFlags().CenterVertical().Border(wxLEFT, kPadding));
  column.Add(row, next);

  // Made in the order the keyboard moves through them: the log right after the button.
  auto* button = new wxButton(&panel, wxID_ANY, fromUtf8(kIdleButtonText));
  button->Bind(wxEVT_BUTTON, &MainWindow::onClick, this);
  column.Add(button, next);
  auto* log = new wxTextCtrl(&panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  // The toolkit tells nothing of the moves of the log's view, neither its own nor the reader's;
  // every time the loop has nothing left to do, the view is looked at.
  log->Bind(wxEVT_IDLE, &MainWindow::onLogIdle, this);
  // Its own resizing of the window would undo the log's whole lines: fitToControls() does it.
  auto* options = new wxCollapsiblePane(&panel, wxID_ANY, fromUtf8(kOptionsText), wxDefaultPosition,
                                        wxDefaultSize, wxCP_DEFAULT_STYLE | wxCP_NO_TLW_RESIZE);
  controls_->options = options;
  addOptions(*options);
  options->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, &MainWindow::onOptionsToggled, this);
  column.Add(options, next);

  wxSizerItem* logItem = column.Add(log, wxSizerFlags(next).Proportion(1));
  auto* bar = new wxGauge(&panel, wxID_ANY, 1, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
  wxSizerItem* barItem = column.Add(bar, next);
  // One line high even while empty, and as wide as the column whatever it says.
  auto* status = new wxStaticText(&panel, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  status->SetMinSize(status->GetBestSize());
  status->SetLabelText(wxString());
  column.Add(status, next);
  auto* verify = new wxButton(&panel, wxID_ANY, fromUtf8(kVerifyButtonText));
  verify->Bind(wxEVT_BUTTON, &MainWindow::onVerify, this);
  column.Add(verify, next);
  column.Add(addOpenButtons(panel), next);

  controls_->logBox = log;
  controls_->downloadButton = button;
  controls_->verifyButton = verify;
  controls_->loginLabel = login;
  controls_->homeIDEntry = entry;
  controls_->progressBar = bar;
  controls_->statusLine = status;
  return {logItem, barItem};
}

// One row after another, each as wide as the section: the two boxes that were below the button,
// where the homes go, and whether to report. Rows to come go below them.
void MainWindow::addOptions(wxCollapsiblePane& pane) {
  wxWindow* inside = pane.GetPane();
  auto* rows = new wxBoxSizer(wxVERTICAL);
  const wxSizerFlags first = wxSizerFlags().Expand();
  const wxSizerFlags next = wxSizerFlags().Expand().Border(wxTOP, kPadding);
  auto* skip = new wxCheckBox(inside, wxID_ANY, fromUtf8(kSkipExistingText));
  skip->SetValue(preferences_.skipExisting());
  skip->Bind(wxEVT_CHECKBOX,
             [this](wxCommandEvent& event) { preferences_.setSkipExisting(event.IsChecked()); });
  rows->Add(skip, first);
  auto* album = new wxCheckBox(inside, wxID_ANY, fromUtf8(kKeepAlbumText));
  album->SetValue(preferences_.keepAlbum());
  album->Bind(wxEVT_CHECKBOX,
              [this](wxCommandEvent& event) { preferences_.setKeepAlbum(event.IsChecked()); });
  rows->Add(album, next);

  auto* where = new wxBoxSizer(wxHORIZONTAL);
  auto* caption = new wxStaticText(inside, wxID_ANY, wxString());
  caption->SetLabelText(fromUtf8(kDestinationText));
  // A long path is cut in its middle, where the folders between the ends are.
  auto* destination = new wxStaticText(inside, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize,
                                       wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
  destination->SetMinSize(wxSize(inside->FromDIP(kEntryWidth), destination->GetBestSize().y));
  auto* choose = new wxButton(inside, wxID_ANY, fromUtf8(kChooseFolderText));
  choose->Bind(wxEVT_BUTTON, &MainWindow::onChooseFolder, this);
  where->Add(caption, wxSizerFlags().CenterVertical());
  where->Add(destination, wxSizerFlags(1).CenterVertical().Border(wxLEFT, kPadding));
  where->Add(choose, wxSizerFlags().CenterVertical().Border(wxLEFT, kPadding));
  rows->Add(where, next);

  auto* reports = new wxCheckBox(inside, wxID_ANY, fromUtf8(kSendReportsText));
  reports->SetValue(reports_.on());
  reports->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
    preferences_.setSendReports(event.IsChecked());
    reports_.set(event.IsChecked());
  });
  rows->Add(reports, next);

  // Not remembered: the box shows whether the schedule's files are there, which tovrin-cli may
  // have changed. Until they have been looked at, it cannot tell.
  auto* daily = new wxCheckBox(inside, wxID_ANY, fromUtf8(kDailyBackupText));
  daily->Disable();
  daily->Bind(wxEVT_CHECKBOX, &MainWindow::onDailyBackup, this);
  rows->Add(daily, next);
  auto* slow = new wxCheckBox(inside, wxID_ANY, fromUtf8(kSlowPaceText));
  slow->SetValue(preferences_.slowPace());
  slow->Bind(wxEVT_CHECKBOX,
             [this](wxCommandEvent& event) { preferences_.setSlowPace(event.IsChecked()); });
  rows->Add(slow, next);
  // The section is as tall as its rows from the first layout on, open or not: the toolkit's own
  // section asks its content for no more than the content's size.
  inside->SetSizerAndFit(rows);

  controls_->skipExisting = skip;
  controls_->keepAlbum = album;
  controls_->destination = destination;
  controls_->chooseFolder = choose;
  controls_->sendReports = reports;
  controls_->dailyBackup = daily;
  controls_->slowPace = slow;
  if (preferences_.optionsOpen()) pane.Expand();
}

wxBoxSizer* MainWindow::addOpenButtons(wxPanel& panel) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* album = new wxButton(&panel, wxID_ANY, fromUtf8(kOpenAlbumText));
  auto* folder = new wxButton(&panel, wxID_ANY, fromUtf8(kOpenFolderText));
  // Until a run has ended there is nothing of it to open.
  album->Disable();
  folder->Disable();
  album->Bind(wxEVT_BUTTON,
              [this](wxCommandEvent&) { (void)deps_.showPlace(controls_->albumToOpen); });
  folder->Bind(wxEVT_BUTTON,
               [this](wxCommandEvent&) { (void)deps_.showPlace(controls_->folderToOpen); });
  row->Add(album);
  row->Add(folder, wxSizerFlags().Border(wxLEFT, kPadding));
  controls_->openAlbum = album;
  controls_->openFolder = folder;
  return row;
}

void MainWindow::onOptionsToggled(wxCollapsiblePaneEvent&) {
  if (wxCollapsiblePane* options = controls_->options) {
    preferences_.setOptionsOpen(options->IsExpanded());
  }
  fitToControls();
}

// Small enough to be out of the way, large enough for every control and a few lines of the log;
// with the options closed, never larger than the window's first size. The open section takes its
// room from the log first, down to the log's least lines, and then from a window made taller.
void MainWindow::fitToControls() {
  wxFrame* frame = controls_->frame;
  wxTextCtrl* log = controls_->logBox;
  if (!frame || !log) return;
  wxWindow* panel = log->GetParent();
  wxSize least = panel->GetSizer()->GetMinSize();
  wxCollapsiblePane* options = controls_->options;
  if (!options || options->IsCollapsed()) least.DecTo(wxSize(kClientWidth, kClientHeight));
  frame->SetMinClientSize(least);
  wxSize client = frame->GetClientSize();
  if (client.GetWidth() < least.GetWidth() || client.GetHeight() < least.GetHeight()) {
    client.IncTo(least);
    frame->SetClientSize(client);
  }
  panel->Layout();
}

void MainWindow::build() {
  auto* frame = new wxFrame(nullptr, wxID_ANY, fromUtf8(windowTitle()));
  frame->SetIcons(appIcon());
  auto* panel = new wxPanel(frame);
  auto* column = new Column;
  const auto [logItem, barItem] = addControls(*frame, *panel, *column);
  auto* margins = new wxBoxSizer(wxVERTICAL);
  margins->Add(column, wxSizerFlags(1).Expand().Border(wxALL, kMargin));
  panel->SetSizer(margins);

#ifdef __WXOSX__
  // Only the toolkit's standard application menu; the program adds no menus of its own. Its
  // Quit (and Cmd-Q) closes the window as the close box does, so that the close is reported, the
  // job stopped and nothing partial left, instead of leaving the loop behind the handler's back.
  frame->SetMenuBar(new wxMenuBar);
  frame->Bind(
      wxEVT_MENU, [frame](wxCommandEvent&) { frame->Close(); }, wxID_EXIT);
#endif
  frame->SetClientSize(kClientWidth, kClientHeight);
  frame->Layout();

  controls_->frame = frame;
  controls_->ticker = std::make_unique<wxTimer>();
  controls_->ticker->Bind(wxEVT_TIMER, &MainWindow::onTick, this);

  frame->Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
  // A section open from the start would leave the log no room to be measured in: until it is,
  // its least is near enough that of its lines, and the window is made tall enough for it.
  controls_->logBox->SetMinSize(wxSize(-1, (kLeastLogLines + 1) * frame->GetCharHeight()));
  fitToControls();
  frame->Show();
  // Shown, the log has been given its size, and the toolkit has laid out its view inside its
  // frame. A line as the log shows them, Hangul and Latin letters together: a font without
  // Hangul takes another's, which may be taller.
  wxTextCtrl* log = controls_->logBox;
  const int view = log->GetScrollThumb(wxVERTICAL);
  const int logFrame = log->GetSize().GetHeight() - view;
  const int lineHeight =
      std::max(log->GetCharHeight(), log->GetTextExtent(fromUtf8(kIntroText1)).GetHeight());
  if (view > 0 && logFrame >= 0) column->holdLog(*logItem, *barItem, lineHeight, logFrame);
  fitToControls();
  showDestination();
  controls_->homeIDEntry->SetFocus();
  startScheduling(lookForSchedule);

  listener_ =
      std::make_unique<link::LinkListener>(deps_.links, deps_.cookies, reports_, *linkView_);
}

void MainWindow::bringForward() {
  wxFrame* frame = controls_->frame;
  if (!frame) return;
  if (frame->IsIconized()) frame->Iconize(false);
  frame->Show();
  frame->Raise();
}

std::string MainWindow::takeHomeID() {
  wxTextCtrl* entry = controls_->homeIDEntry;
  wxButton* button = controls_->downloadButton;
  wxButton* verify = controls_->verifyButton;
  // Enter in the entry comes here while a job runs too.
  if (!entry || !button || !verify || !button->IsEnabled()) return {};
  const std::string homeID = toUtf8(entry->GetValue());
  if (homeID.empty()) {
    appendLog(kAskForHomeIDText);
    return {};
  }
  button->Disable();
  verify->Disable();
  // A reader who scrolled up to read the last job's lines sees the new job's as they come.
  controls_->logFollow.following = true;
  // The buttons came back only once the previous job had ended, so waiting for it is short.
  if (job_.joinable()) job_.join();
  return homeID;
}

void MainWindow::onClick(wxCommandEvent&) {
  const std::string homeID = takeHomeID();
  if (homeID.empty()) return;
  (void)reports_.event("click", "download", homeID);
  controls_->downloadButton->SetLabelText(fromUtf8(kBusyButtonText));
  // What the last run made may be made anew by this one.
  if (wxButton* album = controls_->openAlbum) album->Disable();
  if (wxButton* folder = controls_->openFolder) folder->Disable();
  jobView_->begin();

  jobView_->meter().reset(ProgressMeter::Clock::now());
  if (wxGauge* bar = controls_->progressBar) bar->SetValue(0);
  if (wxStaticText* status = controls_->statusLine) status->SetLabelText(wxString());
  if (controls_->ticker) controls_->ticker->Start(kTickMilliseconds);
  const bool keepAlbum = controls_->keepAlbum && controls_->keepAlbum->GetValue();
  app::BackupOptions backup;
  backup.homeID = homeID;
  backup.cookie = deps_.cookies.get();
  backup.skipExisting = controls_->skipExisting && controls_->skipExisting->GetValue();
  // The album shows what the sidecars keep: the two come together in the window.
  backup.sidecars = backup.album = keepAlbum;
  backup.service = deps_.service;
  if (controls_->slowPace && controls_->slowPace->GetValue()) {
    backup.service.rate = kSlowRequestsPerSecond;
  }
  job_ =
      JThread([this, backup = std::move(backup), chosen = preferences_.destination()](
                  StopToken stop) mutable { runHome(std::move(backup), chosen, std::move(stop)); });
}

void MainWindow::runHome(app::BackupOptions backup, const std::string& chosen, StopToken stop) {
  auto folder = homeFolderIn(chosen, backup.homeID);
  if (!folder) {
    deps_.gui.post([this, why = folder.error().message] { endForMissingHome(why); });
    return;
  }
  backup.folder = folder.value();
  backup.stop = std::move(stop);
  (void)app::runBackupSession(backup, reports_, *jobView_);
}

void MainWindow::onVerify(wxCommandEvent&) {
  const std::string homeID = takeHomeID();
  if (homeID.empty()) return;
  controls_->verifyButton->SetLabelText(fromUtf8(kVerifyingButtonText));
  if (wxGauge* bar = controls_->progressBar) bar->SetValue(0);
  if (wxStaticText* status = controls_->statusLine) status->SetLabelText(wxString());
  job_ = JThread([this, homeID, chosen = preferences_.destination()](StopToken stop) {
    verifyHome(homeID, chosen, stop);
  });
}

void MainWindow::verifyHome(const std::string& homeID, const std::string& chosen,
                            const StopToken& stop) {
  auto folder = homeFolderIn(chosen, homeID);
  if (!folder) {
    deps_.gui.post([this, why = folder.error().message] { endForMissingHome(why); });
    return;
  }
  (void)app::runCheckSession(folder.value(), *checkView_, stop);
}

void MainWindow::showIdle() {
  if (controls_->ticker) controls_->ticker->Stop();
  if (wxButton* button = controls_->downloadButton) {
    button->SetLabelText(fromUtf8(kIdleButtonText));
    button->Enable();
  }
  if (wxButton* verify = controls_->verifyButton) {
    verify->SetLabelText(fromUtf8(kVerifyButtonText));
    verify->Enable();
  }
}

void MainWindow::showRunEnd(const std::string& album, const std::string& folder) {
  controls_->albumToOpen = album;
  controls_->folderToOpen = folder;
  if (wxButton* open = controls_->openAlbum) open->Enable(!album.empty());
  if (wxButton* open = controls_->openFolder) open->Enable(!folder.empty());
}

Result<std::string> MainWindow::homesFolder() const {
  std::string chosen = preferences_.destination();
  if (chosen.empty()) return job::homesFolder();
  return chosen;
}

void MainWindow::showDestination() {
  wxStaticText* shown = controls_->destination;
  wxTextCtrl* entry = controls_->homeIDEntry;
  if (!shown || !entry) return;
  const Result<std::string> homes = homesFolder();
  const std::string homeID = toUtf8(entry->GetValue());
  std::string where;
  if (homes) where = homeID.empty() ? homes.value() : job::homeFolderUnder(homes.value(), homeID);
  shown->SetLabelText(fromUtf8(where));
  // The whole path, when the row has room for only its ends.
  shown->SetToolTip(fromUtf8(where));
}

void MainWindow::onChooseFolder(wxCommandEvent&) {
  wxFrame* frame = controls_->frame;
  if (!frame) return;
  const Result<std::string> homes = homesFolder();
  const std::optional<std::string> chosen =
      deps_.chooseFolder(*frame, homes ? homes.value() : std::string());
  if (!chosen || chosen->empty()) return;
  preferences_.setDestination(*chosen);
  showDestination();
}

// Ticked: the home in the entry is backed up every day into the folder the destination row
// shows, by tovrin-cli, with the window's login. Unticked: no more.
void MainWindow::onDailyBackup(wxCommandEvent& event) {
  wxCheckBox* box = controls_->dailyBackup;
  wxTextCtrl* entry = controls_->homeIDEntry;
  if (!box || !entry) return;
  const std::string base = deps_.service.base;
  if (!event.IsChecked()) {
    startScheduling([base] { return unscheduleBackups(base); });
    return;
  }
  const std::string homeID = toUtf8(entry->GetValue());
  if (homeID.empty()) {
    appendLog(kAskForHomeIDText);
    box->SetValue(false);
    return;
  }
  schedule::Plan plan{.frequency = schedule::Frequency::daily, .homes = {homeID}};
  if (const Result<std::string> homes = homesFolder()) plan.output = homes.value();
  if (const auto refusal = schedule::refusalOf(plan)) {
    appendLog(messages::scheduleRefusalLine(*refusal) + " \n");
    box->SetValue(false);
    return;
  }
  startScheduling([plan, program = deps_.scheduledProgram, base, cookie = deps_.cookies.get()] {
    return scheduleBackups(plan, program, base, cookie);
  });
}

void MainWindow::startScheduling(std::function<ScheduleOutcome()> work) {
  if (wxCheckBox* box = controls_->dailyBackup) box->Disable();
  // The box came back only once the previous work had ended, so waiting for it is short.
  if (scheduling_.joinable()) scheduling_.join();
  scheduling_ = JThread([this, work = std::move(work)](const StopToken& stop) {
    // A window closing before the work began needs none of it.
    if (stop.stop_requested()) return;
    deps_.gui.post([this, outcome = work()] { showScheduled(outcome); });
  });
}

void MainWindow::showScheduled(const ScheduleOutcome& outcome) {
  for (const std::string& line : outcome.lines) appendLog(line);
  if (wxCheckBox* box = controls_->dailyBackup) {
    box->SetValue(outcome.on);
    box->Enable();
  }
}

void MainWindow::onLogIdle(wxIdleEvent& event) {
  if (wxTextCtrl* log = controls_->logBox) {
    LogFollow& follow = controls_->logFollow;
    const int before = follow.height;
    const int now = follow.seen(*log);
    const int view = log->GetScrollThumb(wxVERTICAL);
    const int end = log->GetScrollRange(wxVERTICAL) - view;
    // A view made shorter keeps its top where it was, and so loses the end it follows: once the
    // toolkit has given it its new height, it is moved to the end again. Moved, not asked to
    // show the last position: GTK's text view, asked while it is given a new height, may keep
    // the old one.
    if (follow.following && view != before && now < end) {
      log->SetScrollPos(wxVERTICAL, end);
      follow.position = end;
    }
  }
  event.Skip();
}

void MainWindow::onTick(wxTimerEvent&) {
  // Only when the job has said nothing for a while: then no look at the meter is due from it.
  if (auto progress = jobView_->meter().take(ProgressMeter::Clock::now())) showProgress(*progress);
}

void MainWindow::showProgress(const Progress& progress) {
  if (progress.sequence < progressShown_) return;
  progressShown_ = progress.sequence;
  if (wxGauge* bar = controls_->progressBar) {
    bar->SetRange(static_cast<int>(std::max<std::size_t>(progress.total, 1)));
    // Between runs the bar rests empty; the status line keeps the last run's counts.
    bar->SetValue(progress.running ? static_cast<int>(std::min(progress.done, progress.total)) : 0);
  }
  if (wxStaticText* status = controls_->statusLine)
    status->SetLabelText(fromUtf8(messages::statusText(progress)));
}

void MainWindow::endForMissingHome(const std::string& why) {
  // The system's own text beside the line in the user's words, as for every other failure.
  std::cout << why << std::endl;
  std::cerr << messages::homeFolderMissingLine() << std::flush;
  exitStatus_ = 1;
  closeReported_ = false;  // the user did not close it
  if (wxFrame* frame = controls_->frame) frame->Close();
}

void MainWindow::onClose(wxCloseEvent& event) {
  // The program's last report: a job that is still winding down reports nothing after it.
  if (closeReported_) (void)reports_.lastEvent("close", "", "");
  // Links are refused from here on, so that their start opens a window of its own: once the
  // queue below is closed, one taken would be dropped.
  if (deps_.closeChannel) deps_.closeChannel();
  // Nothing queued may reach the controls any more, and a running job gives up its transfers
  // while the program ends.
  deps_.gui.close();
  // A run writing its JSON lines to a pipe that nobody reads must not hold the ending up.
  abandonOutput();
  job_.request_stop();
  scheduling_.request_stop();
  if (deps_.leaveLoop) deps_.leaveLoop();
  event.Skip();  // the window may close: the default handling destroys it
}

void MainWindow::shutdown() {
  deps_.gui.close();
  if (job_.joinable()) {
    job_.request_stop();
    job_.join();
  }
  if (scheduling_.joinable()) {
    scheduling_.request_stop();
    scheduling_.join();
  }
  listener_.reset();
  if (controls_->ticker) controls_->ticker->Stop();
}

wxFrame* MainWindow::window() const {
  return controls_->frame;
}
wxStaticText* MainWindow::loginLabel() const {
  return controls_->loginLabel;
}
wxTextCtrl* MainWindow::homeIDEntry() const {
  return controls_->homeIDEntry;
}
wxCheckBox* MainWindow::skipExistingBox() const {
  return controls_->skipExisting;
}
wxCheckBox* MainWindow::slowPaceBox() const {
  return controls_->slowPace;
}

wxCheckBox* MainWindow::keepAlbumBox() const {
  return controls_->keepAlbum;
}
wxCollapsiblePane* MainWindow::optionsPane() const {
  return controls_->options;
}
wxStaticText* MainWindow::destinationText() const {
  return controls_->destination;
}
wxButton* MainWindow::destinationButton() const {
  return controls_->chooseFolder;
}
wxCheckBox* MainWindow::sendReportsBox() const {
  return controls_->sendReports;
}
wxCheckBox* MainWindow::dailyBackupBox() const {
  return controls_->dailyBackup;
}
wxButton* MainWindow::openAlbumButton() const {
  return controls_->openAlbum;
}
wxButton* MainWindow::openFolderButton() const {
  return controls_->openFolder;
}
wxButton* MainWindow::downloadButton() const {
  return controls_->downloadButton;
}
wxButton* MainWindow::verifyButton() const {
  return controls_->verifyButton;
}
wxTextCtrl* MainWindow::logBox() const {
  return controls_->logBox;
}
wxGauge* MainWindow::progressBar() const {
  return controls_->progressBar;
}
wxStaticText* MainWindow::statusLine() const {
  return controls_->statusLine;
}
void MainWindow::appendLog(const std::string& line) {
  if (wxTextCtrl* box = controls_->logBox) {
    appendToLog(*box, fromUtf8(messages::oneLogLine(line)), controls_->logFollow);
  }
}
job::Observer& MainWindow::jobObserver() {
  return *jobView_;
}

}  // namespace tovrin::gui
