#include <gtest/gtest.h>
#include <sqlite3.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "catalog/catalog.h"
#include "core/stop_token.h"
#include "gui/main_window.h"
#include "gui_test.h"
#include "job/job.h"
#include "link/handle_url.h"
#include "link/instance.h"
#include "messages/log_text.h"
#include "messages/messages.h"
#include "platform/open_browser.h"
#include "schedule/schedule.h"
#include "support/fake_service.h"
#include "support/recorded_run.h"
#include "support/recording_analytics.h"
#include "support/standin_systemctl.h"
#include "support/temp_dir.h"
#include "support/viewer.h"

namespace tovrin::gui {
namespace {

using namespace std::chrono_literals;
using link::CookieStore;
using link::forwardToRunningInstance;
using link::handleLinkURL;
using link::InstanceServer;
using link::linkQueue;
namespace fs = std::filesystem;

using test::RecordingAnalytics;

std::string text(const wxString& s) {
  return std::string(s.utf8_str());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += (all.empty() ? "" : ", ") + part;
  return all;
}

// A window's controls, top to bottom, as "kind:text"; a nested box as "box[...]", a collapsible
// section as "section:open|closed[...]" (GTK's keeps its label to itself).
std::vector<std::string> describe(const wxSizer& sizer) {
  std::vector<std::string> out;
  for (const wxSizerItem* item : sizer.GetChildren()) {
    std::string d;
    if (const wxSizer* box = item->GetSizer()) {
      d = "box[" + joined(describe(*box)) + "]";
    } else if (auto* pane = dynamic_cast<wxCollapsiblePane*>(item->GetWindow())) {
      const wxSizer* inside = pane->GetPane()->GetSizer();
      d = std::string("section:") + (pane->IsExpanded() ? "open" : "closed") + "[" +
          (inside ? joined(describe(*inside)) : "") + "]";
    } else if (auto* label = dynamic_cast<wxStaticText*>(item->GetWindow())) {
      d = "label:" + text(label->GetLabelText());
    } else if (auto* line = dynamic_cast<wxStaticLine*>(item->GetWindow())) {
      d = line->IsVertical() ? "line:vertical" : "line:horizontal";
    } else if (auto* button = dynamic_cast<wxButton*>(item->GetWindow())) {
      d = "button:" + text(button->GetLabelText());
    } else if (auto* entry = dynamic_cast<wxTextCtrl*>(item->GetWindow())) {
      d = (entry->IsMultiLine() ? "log:" : "entry:") + text(entry->GetValue());
    } else if (auto* check = dynamic_cast<wxCheckBox*>(item->GetWindow())) {
      d = "check:" + text(check->GetLabelText()) + (check->GetValue() ? ":on" : ":off");
    } else if (auto* gauge = dynamic_cast<wxGauge*>(item->GetWindow())) {
      d = "gauge:" + std::to_string(gauge->GetValue()) + "/" + std::to_string(gauge->GetRange());
    } else {
      d = "something else";
    }
    if (item->GetProportion() != 0) d += " (stretches)";
    out.push_back(d);
  }
  return out;
}

std::vector<std::string> linesOf(const wxTextCtrl& box) {
  std::vector<std::string> lines;
  std::string all = text(box.GetValue());
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    end = end == std::string::npos ? all.size() : end + 1;
    lines.push_back(all.substr(start, end - start));
    start = end;
  }
  return lines;
}

void click(wxButton& button) {
  wxCommandEvent event(wxEVT_BUTTON, button.GetId());
  event.SetEventObject(&button);
  button.HandleWindowEvent(event);
}

// Ticks or unticks a box as the user does.
void tick(wxCheckBox& box, bool on) {
  box.SetValue(on);
  wxCommandEvent ticked(wxEVT_CHECKBOX, box.GetId());
  ticked.SetEventObject(&box);
  ticked.SetInt(on ? 1 : 0);
  box.HandleWindowEvent(ticked);
}

// Opens or closes a section as the user does: the toolkit tells only of the user's clicks.
void toggle(wxCollapsiblePane& pane, bool open) {
  pane.Collapse(!open);
  wxCollapsiblePaneEvent event(&pane, pane.GetId(), !open);
  pane.HandleWindowEvent(event);
}

// The tovrin-cli that the window's schedules name; only the schedule's files hold it.
constexpr const char* kScheduledProgram = "/opt/tovrin/bin/tovrin-cli";

// A window built as start-up builds it, against a loopback service, with HOME in a temporary
// folder and a stand-in for the file viewer that records what it was asked to show. The places
// the window shows are noted as it asks too, and its folder dialog answers `chosen_`.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveDisplay()) GTEST_SKIP() << "no display";
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", home_.path().c_str(), 1);
    // The window's settings go to a config folder of the test's own.
    setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    setenv("PATH", (bin_.path().string() + ":" + savedPath_).c_str(), 1);
    service_ = std::make_unique<test::FakeService>(std::map<std::string, std::vector<std::string>>{
        {"h", {"p1", "p2", "p3"}}, {"slow", {"stall1", "stall2"}}});
    window_ = std::make_unique<MainWindow>(deps());
    gui_->open();
    window_->build();
  }

  WindowDeps deps() {
    ServiceSettings settings = defaultServiceSettings();
    settings.base = service_->base();
    WindowDeps deps{reporter_, *gui_, settings, [this] { leaveLoop(); }, linkQueue, cookies_};
    deps.closeChannel = [this] { channel_.reset(); };
    deps.scheduledProgram = scheduledProgram_;
    deps.chooseFolder = [this](wxWindow&, const std::string& start) {
      askedFrom_.push_back(start);
      return chosen_;
    };
    deps.showPlace = [this](const std::string& place) {
      {
        std::lock_guard lock(placesMutex_);
        places_.push_back(place);
      }
      return platform::showFolder(place);
    };
    return deps;
  }
  std::vector<std::string> places() const {
    std::lock_guard lock(placesMutex_);
    return places_;
  }

  // Closes the window and starts a new one, as a restart of the program would.
  void restart() {
    window_.reset();
    gui_ = std::make_unique<GuiQueue>();
    window_ = std::make_unique<MainWindow>(deps());
    gui_->open();
    window_->build();
  }

  void TearDown() override {
    window_.reset();
    service_.reset();
    unsetenv("XDG_CONFIG_HOME");
    if (!savedHome_.empty()) setenv("HOME", savedHome_.c_str(), 1);
    if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
  }

  void leaveLoop() {
    loopLeft_ = true;
    if (onLeave_) onLeave_();
  }
  fs::path folder(const std::string& homeID) const {
    return home_.path() / "Desktop/tovrin/images" / homeID;
  }
  std::vector<std::string> filesIn(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      // The catalogue's hidden folder is the program's own, not a file it saved.
      if (e.path().filename() != ".tovrin") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool idle() const {
    return window_->downloadButton()->IsEnabled() &&
           text(window_->downloadButton()->GetLabelText()) == "다운로드 시작";
  }

  test::TempDir home_;
  test::TempDir bin_;
  test::RecordingViewer viewer_{bin_.path()};
  std::string savedHome_;
  std::string savedPath_;
  std::unique_ptr<test::FakeService> service_;
  RecordingAnalytics reporter_;
  CookieStore cookies_;
  std::unique_ptr<GuiQueue> gui_ = std::make_unique<GuiQueue>();  // one for each window
  bool loopLeft_ = false;
  std::function<void()> onLeave_;
  std::string scheduledProgram_ = kScheduledProgram;  // empty: the one the window finds
  std::optional<std::string> chosen_;                 // what the folder dialog answers
  std::vector<std::string> askedFrom_;                // the folders it started at
  mutable std::mutex placesMutex_;
  std::vector<std::string> places_;  // what the window asked the viewer to show
#if defined(__linux__)
  std::unique_ptr<InstanceServer> channel_;
#else
  std::unique_ptr<int> channel_;
#endif
  std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowTest, ShowsTheControlsInOrderWithTheirTexts) {
  wxFrame* frame = window_->window();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(text(frame->GetTitle()), "Tovrin - v0.1");
  EXPECT_EQ(frame->GetClientSize(), wxSize(500, 400));
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetMenuBar(), nullptr);  // only macOS has the toolkit's application menu
  // The icon for the title bar and the task bar, from the smallest size to the largest.
  const wxIconBundle& icons = frame->GetIcons();
  for (int size : {16, 32, 48, 256}) {
    const wxIcon icon = icons.GetIconOfExactSize(wxSize(size, size));
    EXPECT_TRUE(icon.IsOk()) << size << " px";
  }

  const wxSizer* column = window_->loginLabel()->GetContainingSizer();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(describe(*column),
            (std::vector<std::string>{
                "label:Grumvale 로그인 후, 크롬 Extension을 이용하여 Tovrin와 연동하시면",
                "label:비공개 사진첩도 모두 다운로드 가능합니다.", "label:현재 로그아웃 중",
                "line:horizontal", "box[label:" + service_->base() + "/home/new/, entry:]",
                "button:다운로드 시작",
                "section:closed[check:이미 받은 파일 건너뛰기:off, "
                "check:앨범 페이지와 사진 정보도 저장:off, box[label:저장 폴더:, label:" +
                    (home_.path() / "Desktop/tovrin/images").string() +
                    " (stretches), button:폴더 선택…], check:사용 통계 보내기:on, "
                    "check:매일 자동으로 백업:off, check:천천히 받기:off]",
                "log: (stretches)", "gauge:0/1", "label:", "button:저장된 파일 확인",
                "box[button:앨범 열기, button:폴더 열기]"}));
  // Nothing is there to open before a run has ended.
  EXPECT_FALSE(window_->openAlbumButton()->IsEnabled());
  EXPECT_FALSE(window_->openFolderButton()->IsEnabled());
  // Margins: the content keeps away from the window's edges.
  EXPECT_GT(window_->loginLabel()->GetPosition().x, 0);

  EXPECT_TRUE(window_->homeIDEntry()->IsEditable());
  EXPECT_TRUE(window_->downloadButton()->IsEnabled());
  wxTextCtrl* log = window_->logBox();
  EXPECT_TRUE(log->IsMultiLine());
  EXPECT_FALSE(log->IsEditable());
  EXPECT_TRUE(log->HasFlag(wxTE_WORDWRAP));
  // The status line takes room even while it is empty, and all of it fits in the window.
  EXPECT_GT(window_->statusLine()->GetSize().GetHeight(), 0);
  EXPECT_LE(window_->statusLine()->GetRect().GetBottom(),
            window_->statusLine()->GetParent()->GetClientSize().GetHeight());
}

TEST_F(WindowTest, AnEmptyEntryOnlyAsksForTheAddress) {
  click(*window_->downloadButton());
  click(*window_->downloadButton());
  EXPECT_EQ(linesOf(*window_->logBox()),
            (std::vector<std::string>{"미니홈피 주소를 입력해주세요!! \n",
                                      "미니홈피 주소를 입력해주세요!! \n"}));
  EXPECT_TRUE(idle());
  EXPECT_TRUE(reporter_.events().empty());
  EXPECT_FALSE(fs::exists(home_.path() / "Desktop"));
}

// Enter in the entry is a click of the button, pressed as a user would: the pointer over the
// entry, the keyboard focus in it.
TEST_F(WindowTest, EnterInTheEntryPressesTheButton) {
  wxTextCtrl* entry = window_->homeIDEntry();
  std::size_t enters = 0;
  entry->Bind(wxEVT_TEXT_ENTER, [&](wxCommandEvent& event) {
    ++enters;
    event.Skip();  // on to the window's own handler
  });
  wxUIActionSimulator keys;
  auto pressEnter = [&] {
    const std::size_t before = enters;
    keys.MouseMove(entry->GetScreenRect().GetLeftTop() + wxPoint(5, 5));
    entry->SetFocus();
    keys.Char(WXK_RETURN);
    return test::runLoopUntil([&] { return enters > before; });
  };
  auto clicks = [&] {
    std::vector<std::string> events = reporter_.events();
    return std::count(events.begin(), events.end(), "click,download,slow");
  };

  ASSERT_TRUE(pressEnter());
  EXPECT_EQ(linesOf(*window_->logBox()),
            std::vector<std::string>{"미니홈피 주소를 입력해주세요!! \n"});

  entry->ChangeValue("slow");
  ASSERT_TRUE(pressEnter());
  EXPECT_EQ(clicks(), 1);
  EXPECT_EQ(text(window_->downloadButton()->GetLabelText()), "다운로드 중");
  ASSERT_TRUE(test::runLoopUntil([&] { return service_->mediaRequests() == 2; }));
  // The button is disabled while the job runs, and so is Enter.
  ASSERT_TRUE(pressEnter());
  EXPECT_EQ(clicks(), 1);
  service_->stalled().open();
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  EXPECT_EQ(clicks(), 1);
  EXPECT_EQ(service_->cookiesFor("slow").size(), 2u);  // one run: a page and the empty next
}

TEST_F(WindowTest, AnEntryOfSpacesIsAHomeID) {
  window_->homeIDEntry()->ChangeValue(" ");
  click(*window_->downloadButton());
  EXPECT_EQ(reporter_.events().front(), "click,download, ");
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  EXPECT_EQ(service_->cookiesFor(" ").size(), 1u);  // the list of home " " was asked for
  const std::vector<std::string> lines = linesOf(*window_->logBox());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "다운로드가 완료되었습니다. \n");
  EXPECT_EQ(lines.back(), "저장 0, 건너뜀 0, 실패 0 \n");
}

// Without a linked login the log says, just before the total, that private posts are not
// fetched; with one (the run below) it does not.
TEST_F(WindowTest, ARunWithoutALoginSaysSo) {
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  const std::vector<std::string> lines = linesOf(*window_->logBox());
  const auto total = std::find(lines.begin(), lines.end(), "다운로드를 시작합니다.. 총 3 posts \n");
  ASSERT_NE(total, lines.begin());
  ASSERT_NE(total, lines.end());
  EXPECT_EQ(*std::prev(total), "로그인하지 않아 비공개 게시물은 받지 않습니다. \n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), *std::prev(total)), 1);
}

TEST_F(WindowTest, AClickRunsTheBackupAndReturnsToIdle) {
  cookies_.set("C");
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  EXPECT_FALSE(window_->downloadButton()->IsEnabled());
  EXPECT_EQ(text(window_->downloadButton()->GetLabelText()), "다운로드 중");
  EXPECT_EQ(reporter_.events().front(), "click,download,h");

  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  std::vector<std::string> lines = linesOf(*window_->logBox());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 4),
      (std::vector<std::string>{
          "[p1] summary - image - 데이터 수집중 \n", "[p2] summary - image - 데이터 수집중 \n",
          "[p3] summary - image - 데이터 수집중 \n", "다운로드를 시작합니다.. 총 3 posts \n"}));
  // The posts finish in any order; each starts before it finishes.
  for (const char* id : {"p1", "p2", "p3"}) {
    auto started =
        std::find(lines.begin(), lines.end(), "[" + std::string(id) + "] - 다운로드 시작 \n");
    auto finished =
        std::find(lines.begin(), lines.end(), "[" + std::string(id) + "] - 다운로드 완료 \n");
    EXPECT_LT(started - lines.begin(), finished - lines.begin()) << id;
    EXPECT_NE(finished, lines.end()) << id;
  }
  EXPECT_EQ(lines[lines.size() - 2], "다운로드가 완료되었습니다. \n");
  EXPECT_EQ(lines.back(), "저장 3, 건너뜀 0, 실패 0 \n");

  EXPECT_EQ(filesIn(folder("h")).size(), 3u);
  EXPECT_EQ(service_->cookiesFor("h"),
            (std::vector<std::string>{"cookieinfouser=C", "cookieinfouser=C"}));
  // The total goes before any worker starts; the workers report their posts in any order.
  std::vector<std::string> events = reporter_.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "click,download,h");
  EXPECT_EQ(events[1], "download,total,3");
  EXPECT_EQ(events.back(), "download,complete,");
  std::sort(events.begin() + 2, events.end() - 1);
  EXPECT_EQ(
      std::vector<std::string>(events.begin() + 2, events.end() - 1),
      (std::vector<std::string>{"download,photo,p1", "download,photo,p2", "download,photo,p3"}));
  ASSERT_TRUE(test::runLoopUntil([&] { return !viewer_.calls().empty(); }));
  EXPECT_EQ(viewer_.calls().back().args, std::vector<std::string>{folder("h").string()});

  // A second run in the same window.
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && reporter_.events().size() == 12; }));
  EXPECT_EQ(linesOf(*window_->logBox()).back(), "저장 3, 건너뜀 0, 실패 0 \n");
}

// The bar fills as posts finish, out of the total listed; the status line counts them, the
// posts with a medium not saved, and the bytes saved.
TEST_F(WindowTest, TheProgressFollowsTheRunAndRestsAfterIt) {
  wxGauge* bar = window_->progressBar();
  auto status = [&] { return text(window_->statusLine()->GetLabelText()); };
  // A photo of 15 bytes ("bytes of p1.png"), a video without an address, and one held.
  service_->setPosts("m", {{"p1"}, {"bad1", "video"}, {"stall1"}});
  window_->homeIDEntry()->ChangeValue("m");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return bar->GetValue() == 2; })) << status();
  EXPECT_EQ(bar->GetRange(), 3);
  EXPECT_TRUE(status().starts_with("2/3 완료 · 실패 1 · 15 B · ")) << status();
  EXPECT_TRUE(status().ends_with("/s")) << status();

  service_->stalled().open();
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  // The run has ended: the bar is empty again, the counts stay, without a speed.
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_EQ(bar->GetRange(), 3);
  EXPECT_TRUE(status().starts_with("3/3 완료 · 실패 ")) << status();
  EXPECT_FALSE(status().ends_with("/s")) << status();

  // A new run starts from nothing.
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  EXPECT_EQ(status(), "");
  EXPECT_EQ(bar->GetValue(), 0);
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  EXPECT_EQ(bar->GetRange(), 3);
  EXPECT_EQ(status(), "3/3 완료 · 실패 0 · 45 B");
}

// A run played to the window's observer: the bar is full once the last post is done, and
// empty once the run has ended.
TEST_F(WindowTest, TheBarIsFullAtTheLastPost) {
  wxGauge* bar = window_->progressBar();
  auto status = [&] { return text(window_->statusLine()->GetLabelText()); };
  job::Observer& view = window_->jobObserver();
  view.onEvent(job::ListComplete{2});
  for (const char* id : {"a", "b"}) {
    view.onEvent(job::MediaFinished{id, MediaKind::photo, SavedFile{"x", 1536}});
    view.onEvent(job::PostFinished{id, {{MediaKind::photo, SavedFile{"x", 1536}}}});
  }
  ASSERT_TRUE(test::runLoopUntil([&] { return bar->GetValue() == 2; })) << status();
  EXPECT_EQ(bar->GetRange(), 2);
  EXPECT_TRUE(status().starts_with("2/2 완료 · 실패 0 · 3.0 KB · ")) << status();

  job::RunSummary summary;
  summary.posts = summary.saved = 2;
  summary.bytes = 3072;
  view.onEvent(job::RunFinished{summary});
  ASSERT_TRUE(test::runLoopUntil([&] { return bar->GetValue() == 0; }));
  EXPECT_EQ(status(), "2/2 완료 · 실패 0 · 3.0 KB");
}

// The run with every kind of media outcome that the terminal's view is shown too: the status line
// and the summary line agree with the run's own account.
TEST_F(WindowTest, CountsEveryOutcomeAsTheSummaryDoes) {
  test::FakeService service;
  test::TempDir dir;
  const test::RecordedRun run = test::recordEveryOutcome(service, dir);
  const job::RunSummary& s = run.summary;
  job::Observer& view = window_->jobObserver();
  for (const job::Event& e : run.events) view.onEvent(e);
  const std::string failed = std::to_string(s.failed);
  // The posts not saved close the account, one line each, as tovrin-cli lists them.
  ASSERT_FALSE(s.notSaved.empty());
  std::string account = "저장 1, 건너뜀 2, 실패 " + failed + " \n";
  for (const std::string& line : messages::notSavedLines(s)) account += messages::oneLogLine(line);
  auto status = [&] { return text(window_->statusLine()->GetLabelText()); };
  ASSERT_TRUE(test::runLoopUntil([&] {
    return text(window_->logBox()->GetValue()).ends_with(account);
  })) << text(window_->logBox()->GetValue());
  const std::string done = std::to_string(s.posts) + "/" + std::to_string(s.posts);
  EXPECT_TRUE(status().starts_with(done + " 완료 · 실패 " + failed + " · ")) << status();
  EXPECT_EQ(window_->progressBar()->GetValue(), 0) << "the bar rests empty after the run";
}

// Chunks of bytes come from up to ten transfers at once; the window is shown the progress a
// few times a second, not once a chunk.
TEST_F(WindowTest, ProgressReachesTheWindowAFewTimesASecond) {
  job::Observer& view = window_->jobObserver();
  view.onEvent(job::ListComplete{1});
  const std::size_t before = gui_->posted();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kThreads = 4;
  constexpr int kChunks = 5000;
  {
    std::vector<JThread> transfers;
    for (int t = 0; t < kThreads; ++t) {
      transfers.emplace_back([&view, t] {
        for (int i = 0; i < kChunks; ++i) {
          view.onEvent(job::BytesReceived{"p" + std::to_string(t), MediaKind::photo, 1000});
        }
      });
    }
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // One look when the chunks began, and one for every interval they took, at most.
  const auto allowed = static_cast<std::size_t>(2 + took / messages::ProgressMeter::kInterval);
  EXPECT_LE(gui_->posted() - before, allowed) << kThreads * kChunks << " chunks";

  // What they brought is in the speed shown with the last post.
  view.onEvent(job::PostFinished{"p0", {{MediaKind::photo, SavedFile{"x", 1}}}});
  auto status = [&] { return text(window_->statusLine()->GetLabelText()); };
  ASSERT_TRUE(test::runLoopUntil([&] { return status().starts_with("1/1 완료"); }));
  EXPECT_FALSE(status().ends_with(" 0 B/s")) << status();
}

// With the box ticked, a second run fetches nothing it has saved before; the box keeps its state
// across starts, in the user's config folder.
// "천천히 받기" spaces the run's requests two a second, as the service sees them, and is
// remembered.
TEST_F(WindowTest, TheSlowBoxPacesTheRunAndIsRemembered) {
  wxCheckBox* box = window_->slowPaceBox();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->GetValue());
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> asked;
  service_->onMedia([&](const std::string&) {
    std::lock_guard lock(mutex);
    asked.push_back(std::chrono::steady_clock::now());
  });
  box->SetValue(true);
  wxCommandEvent ticked(wxEVT_CHECKBOX, box->GetId());
  ticked.SetEventObject(box);
  ticked.SetInt(1);
  box->HandleWindowEvent(ticked);
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && filesIn(folder("h")).size() == 3; }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 3u);
    // Each gap is drawn between 0.9 and 1.1 of half a second; unpaced, the three photos are
    // asked for at once.
    for (std::size_t i = 1; i < asked.size(); ++i) {
      EXPECT_GE(asked[i] - asked[i - 1], std::chrono::milliseconds(400)) << i;
    }
  }
  service_->onMedia({});

  restart();
  ASSERT_NE(window_->slowPaceBox(), nullptr);
  EXPECT_TRUE(window_->slowPaceBox()->GetValue());
}

TEST_F(WindowTest, TheSkipBoxSkipsSavedPostsAndIsRemembered) {
  wxCheckBox* box = window_->skipExistingBox();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->GetValue());
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && filesIn(folder("h")).size() == 3; }));
  const std::size_t asked = service_->mediaRequests();

  box->SetValue(true);
  wxCommandEvent ticked(wxEVT_CHECKBOX, box->GetId());
  ticked.SetEventObject(box);
  ticked.SetInt(1);
  box->HandleWindowEvent(ticked);
  window_->logBox()->Clear();
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] {
    return idle() && !linesOf(*window_->logBox()).empty() &&
           linesOf(*window_->logBox()).back().starts_with("저장");
  }));
  const std::vector<std::string> lines = linesOf(*window_->logBox());
  for (const char* id : {"p1", "p2", "p3"}) {
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "[" + std::string(id) + "] - 이미 받은 파일 \n"),
        lines.end())
        << id;
  }
  EXPECT_EQ(lines.back(), "저장 0, 건너뜀 3, 실패 0 \n");
  EXPECT_EQ(service_->mediaRequests(), asked);

  restart();
  ASSERT_NE(window_->skipExistingBox(), nullptr);
  EXPECT_TRUE(window_->skipExistingBox()->GetValue());
  EXPECT_TRUE(fs::exists(home_.path() / ".config/tovrin/tovrin.conf"));
}

// The box below the skip box keeps the post beside each photo: a sidecar for each, and the
// home's album, built before the run is shown to have ended; from the next click on, and the
// choice is remembered.
TEST_F(WindowTest, TheAlbumBoxWritesSidecarsAndTheAlbumAndIsRemembered) {
  wxCheckBox* box = window_->keepAlbumBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetLabelText().utf8_string(), "앨범 페이지와 사진 정보도 저장");
  EXPECT_GT(box->GetPosition().y, window_->skipExistingBox()->GetPosition().y);
  EXPECT_LT(box->GetPosition().y, window_->logBox()->GetPosition().y);
  EXPECT_FALSE(box->GetValue());

  box->SetValue(true);
  wxCommandEvent ticked(wxEVT_CHECKBOX, box->GetId());
  ticked.SetEventObject(box);
  ticked.SetInt(1);
  box->HandleWindowEvent(ticked);
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && filesIn(folder("h")).size() == 8; }));
  auto names = filesIn(folder("h"));
  EXPECT_EQ(names.front(), "album");
  EXPECT_EQ(names.back(), "index.html");
  names = {names.begin() + 1, names.end() - 1};
  for (std::size_t i = 0; i < names.size(); i += 2) EXPECT_EQ(names[i] + ".xmp", names[i + 1]);
  const std::vector<std::string> lines = linesOf(*window_->logBox());
  const auto album = std::find(lines.begin(), lines.end(),
                               "앨범 페이지: " + (folder("h") / "index.html").string() + " \n");
  ASSERT_NE(album, lines.end()) << testing::PrintToString(lines);
  EXPECT_LT(album - lines.begin(),
            std::find(lines.begin(), lines.end(), "다운로드가 완료되었습니다. \n") - lines.begin());

  restart();
  ASSERT_NE(window_->keepAlbumBox(), nullptr);
  EXPECT_TRUE(window_->keepAlbumBox()->GetValue());
}

// While another run (tovrin-cli's) holds the home, a click says so and fetches nothing.
TEST_F(WindowTest, AHomeThatAnotherRunHoldsIsRefused) {
  fs::create_directories(folder("h"));
  Result<catalog::Opened> held = catalog::Catalog::open(folder("h").string());
  ASSERT_TRUE(held);
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && !linesOf(*window_->logBox()).empty(); }));
  EXPECT_EQ(linesOf(*window_->logBox()).back(),
            "다른 실행이 이 홈을 저장하고 있습니다. 그 실행이 끝난 뒤에 다시 시도하세요. \n");
  EXPECT_EQ(service_->mediaRequests(), 0u);

  held->catalog.reset();
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && filesIn(folder("h")).size() == 3; }));
}

// A home whose service asked an earlier run to wait an hour is not started: the window says until
// when, asks the service nothing and is ready again.
TEST_F(WindowTest, AHomeTheServiceAskedToWaitIsNotStarted) {
  using namespace std::chrono;
  fs::create_directories(folder("h"));
  {
    Result<catalog::Opened> opened = catalog::Catalog::open(folder("h").string());
    ASSERT_TRUE(opened);
    const auto until = system_clock::now() + hours(1);
    ASSERT_TRUE(opened->catalog
                    ->setServiceWait(duration_cast<milliseconds>(until.time_since_epoch()).count())
                    .ok());
    ASSERT_TRUE(opened->catalog->commit().ok());
  }
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && !linesOf(*window_->logBox()).empty(); }));
  EXPECT_TRUE(linesOf(*window_->logBox())
                  .back()
                  .ends_with("까지 기다려 달라고 했습니다. 그때까지 받지 않습니다. \n"))
      << linesOf(*window_->logBox()).back();
  EXPECT_TRUE(service_->cookiesFor("h").empty());
  EXPECT_EQ(service_->mediaRequests(), 0u);
}

// The button below the others checks the saved files against the home's catalogue, as
// tovrin-cli --verify does, and says what is missing or changed.
TEST_F(WindowTest, TheCheckButtonFindsWhatIsMissing) {
  wxButton* verify = window_->verifyButton();
  ASSERT_NE(verify, nullptr);
  window_->homeIDEntry()->ChangeValue("nowhere");
  click(*verify);
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && verify->IsEnabled(); }));
  EXPECT_EQ(linesOf(*window_->logBox()).back(), "이 홈은 아직 백업한 적이 없습니다. \n");

  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && filesIn(folder("h")).size() == 3; }));
  const auto names = filesIn(folder("h"));
  fs::remove(folder("h") / names[0]);
  window_->logBox()->Clear();
  click(*verify);
  EXPECT_FALSE(window_->downloadButton()->IsEnabled());
  ASSERT_TRUE(test::runLoopUntil([&] {
    return idle() && verify->IsEnabled() && !linesOf(*window_->logBox()).empty() &&
           linesOf(*window_->logBox()).back().starts_with("온전");
  }));
  const std::vector<std::string> lines = linesOf(*window_->logBox());
  EXPECT_EQ(lines.back(), "온전 2, 없음 1, 바뀜 0 \n");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[p1] " + names[0] + " - 없는 파일 \n"),
            lines.end());
  EXPECT_TRUE(text(window_->statusLine()->GetLabelText()).starts_with("확인 3/3 · "))
      << text(window_->statusLine()->GetLabelText());

  // A catalogue that knows no file beside a folder of them proves nothing whole.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(catalog::catalogPath(folder("h").string()).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM files", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  window_->logBox()->Clear();
  click(*verify);
  ASSERT_TRUE(test::runLoopUntil([&] {
    return idle() && verify->IsEnabled() && !linesOf(*window_->logBox()).empty() &&
           linesOf(*window_->logBox()).back().starts_with("카탈로그에");
  })) << linesOf(*window_->logBox()).back();
  EXPECT_EQ(linesOf(*window_->logBox()).back(),
            "카탈로그에 저장된 파일이 없지만 폴더에는 파일 2개가 있습니다. 카탈로그가 온전하지 "
            "않아 확인할 수 없습니다. \n");
}

TEST_F(WindowTest, TheViewerIsShownTheFolderOnlyOnceItExists) {
  // The viewer notes, for every folder it is asked to show, whether it was there.
  // The folder of home "x" cannot be made: a file has its name.
  fs::create_directories(folder("x").parent_path());
  std::ofstream(folder("x")) << "not a folder";

  window_->homeIDEntry()->ChangeValue("x");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && !viewer_.calls().empty(); }));
  EXPECT_EQ(
      viewer_.calls(),
      (std::vector<test::ViewerCall>{{true, std::vector<std::string>{folder("h").string()}}}));
  EXPECT_EQ(filesIn(folder("h")).size(), 3u);
}

// A home the service does not know has its folder removed at the run's end: the viewer is never
// shown it. A home with no post to save is shown once its list has been read.
TEST_F(WindowTest, TheViewerIsNotShownTheFolderOfAnUnknownHome) {
  service_->setPosts("empty", {{"text1", "text"}});
  for (const char* homeID : {"nobody", "empty", "h"}) {
    window_->homeIDEntry()->ChangeValue(homeID);
    click(*window_->downloadButton());
    ASSERT_TRUE(test::runLoopUntil([&] { return idle(); })) << homeID;
  }
  EXPECT_FALSE(fs::exists(folder("nobody")));
  // Each start records itself as it ends; the last run's ends after the others' have begun.
  ASSERT_TRUE(viewer_.waitForCalls(2));
  std::vector<std::string> shown;
  for (const test::ViewerCall& call : viewer_.calls()) {
    EXPECT_TRUE(call.folderExisted) << testing::PrintToString(call.args);
    shown.insert(shown.end(), call.args.begin(), call.args.end());
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{folder("empty").string(), folder("h").string()}));
}

// A reader who scrolled up to read the last run's lines is brought back to the end by the next
// run's first line.
TEST_F(WindowTest, ANewRunBringsTheLogBackToItsEnd) {
  wxTextCtrl* log = window_->logBox();
  for (int i = 0; i < 200; ++i) window_->appendLog("line " + std::to_string(i) + " \n");
  auto atEnd = [&] {
    return log->GetScrollPos(wxVERTICAL) + log->GetScrollThumb(wxVERTICAL) >=
           log->GetScrollRange(wxVERTICAL);
  };
  ASSERT_TRUE(test::runLoopUntil([&] {
    return log->GetScrollRange(wxVERTICAL) > 4 * log->GetScrollThumb(wxVERTICAL) && atEnd();
  }));
  log->ShowPosition(0);
  ASSERT_TRUE(test::runLoopUntil([&] { return log->GetScrollPos(wxVERTICAL) == 0; }));
  // The reader's move is seen, as it is while the loop is idle.
  ASSERT_TRUE(test::runLoopUntil([&] {
    wxWakeUpIdle();
    window_->appendLog("seen \n");
    return log->GetScrollPos(wxVERTICAL) == 0 && !atEnd();
  }));

  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  EXPECT_TRUE(test::runLoopUntil(atEnd)) << log->GetScrollPos(wxVERTICAL);
  EXPECT_EQ(linesOf(*log).back(), "저장 3, 건너뜀 0, 실패 0 \n");
}

TEST_F(WindowTest, ALinkMessageShowsTheLoginAndFillsTheEntry) {
  handleLinkURL("tovrin:C1:h2");
  ASSERT_TRUE(test::runLoopUntil([&] {
    return text(window_->loginLabel()->GetLabelText()) == "현재 로그인 중" &&
           text(window_->homeIDEntry()->GetValue()) == "h2";
  }));
  EXPECT_EQ(cookies_.get(), "C1");
  EXPECT_EQ(reporter_.events(), (std::vector<std::string>{"logic,sync,", "logic,synchomeID,"}));
}

// A field that would make every request fail, or name no folder, is refused with a line in the
// log: the login and the entry keep what the link before gave them.
TEST_F(WindowTest, ALinkFieldWithALineBreakOrANulIsRefusedAndSaysSo) {
  handleLinkURL("tovrin:C1:h2");
  handleLinkURL("tovrin:C2%0D%0AX-Injected%3A 1:h%003");
  const std::vector<std::string> refused{
      "로그인 정보를 받을 수 없습니다: NUL 또는 줄바꿈 문자가 있습니다 \n",
      "홈 ID를 받을 수 없습니다: NUL 또는 줄바꿈 문자가 있습니다 \n"};
  ASSERT_TRUE(test::runLoopUntil([&] { return linesOf(*window_->logBox()) == refused; }));
  EXPECT_EQ(cookies_.get(), "C1");
  EXPECT_EQ(text(window_->homeIDEntry()->GetValue()), "h2");
  EXPECT_EQ(reporter_.events(), (std::vector<std::string>{"logic,sync,", "logic,synchomeID,"}));
}

TEST_F(WindowTest, ClosingDuringAJobEndsTheLoopAndStopsTheJob) {
  window_->homeIDEntry()->ChangeValue("slow");
  click(*window_->downloadButton());
  // Both media requests are held by the service: the job is mid-run.
  ASSERT_TRUE(test::runLoopUntil([&] { return service_->mediaRequests() == 2; }));

  window_->window()->Close();
  EXPECT_TRUE(loopLeft_);
  EXPECT_EQ(reporter_.events().back(), "close,,");
  ASSERT_TRUE(test::runLoopUntil([&] { return window_->window() == nullptr; }));

  // The service would hold the transfers for a minute: only the stop ends the job in time.
  auto stopped = std::async(std::launch::async, [&] { window_->shutdown(); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(filesIn(folder("slow")).empty());
  for (const std::string& event : reporter_.events()) EXPECT_NE(event, "download,complete,");
}

TEST_F(WindowTest, ALogLineWithALineBreakInsideStaysOneLine) {
  window_->appendLog("[x\n[y] - 다운로드 완료 ] - 다운로드 시작 \n");
  EXPECT_EQ(linesOf(*window_->logBox()),
            std::vector<std::string>{"[x\\x0a[y] - 다운로드 완료 ] - 다운로드 시작 \n"});
}

#if defined(__linux__)
// A link that reached the program while it closes would be taken and then dropped with the GUI
// queue: the start that sent it would end as if it had been handed over. Once the window closes,
// the channel refuses links, so that their start opens a window of its own.
TEST_F(WindowTest, ClosingStopsTheChannelBeforeLinksAreDropped) {
  test::TempDir folder;
  std::vector<std::string> delivered;
  auto server = InstanceServer::start(folder.path(), [this, &delivered](std::string url) {
    gui_->post([&delivered, url] { delivered.push_back(url); });
  });
  ASSERT_TRUE(server) << server.error().message;
  channel_ = std::move(server.value());
  ASSERT_TRUE(forwardToRunningInstance(folder.path(), "tovrin:C:h1"));
  ASSERT_TRUE(test::runLoopUntil([&] { return delivered.size() == 1; }));

  // The GUI queue is closed by the time the loop is left.
  std::optional<bool> lateTaken;
  onLeave_ = [&] { lateTaken = forwardToRunningInstance(folder.path(), "tovrin:C:h2"); };
  window_->window()->Close();
  ASSERT_TRUE(lateTaken.has_value());
  EXPECT_FALSE(*lateTaken);
  EXPECT_FALSE(fs::exists(folder.path() / "tovrin.sock"));
  // The serving lock is free again: a new start can serve.
  EXPECT_TRUE(InstanceServer::start(folder.path(), [](std::string) {}));
  EXPECT_EQ(delivered, std::vector<std::string>{"tovrin:C:h1"});
}
#endif

TEST_F(WindowTest, TheLogFollowsItsEndAndKeepsTheReadersView) {
  wxTextCtrl* log = window_->logBox();
  int lines = 0;
  // Appends and runs the loop until most of the new text has been laid out (the scroll range
  // has grown by most of its height); a scroll left pending by the toolkit happens on the way.
  auto append = [&](int count) {
    const int grown = log->GetScrollRange(wxVERTICAL) + count * log->GetCharHeight() * 4 / 5;
    for (int i = 0; i < count; ++i) window_->appendLog("line " + std::to_string(lines++) + " \n");
    return test::runLoopUntil([&] { return log->GetScrollRange(wxVERTICAL) >= grown; });
  };
  auto atEnd = [&] {
    return log->GetScrollPos(wxVERTICAL) + log->GetScrollThumb(wxVERTICAL) >=
           log->GetScrollRange(wxVERTICAL);
  };
  auto selection = [&] {
    long from = 0, to = 0;
    log->GetSelection(&from, &to);
    return std::make_pair(from, to);
  };

  // An empty log shows its end: it follows the lines as they come.
  ASSERT_TRUE(append(200));
  const int page = log->GetScrollThumb(wxVERTICAL);
  ASSERT_GT(log->GetScrollRange(wxVERTICAL), 4 * page) << "the log must be taller than its view";
  ASSERT_TRUE(test::runLoopUntil(atEnd)) << log->GetScrollPos(wxVERTICAL);

  // A reader who has scrolled to the top stays there, and the selection stays.
  log->ShowPosition(0);
  ASSERT_TRUE(test::runLoopUntil([&] { return log->GetScrollPos(wxVERTICAL) == 0; }));
  log->SetSelection(5, 9);
  ASSERT_TRUE(append(50));
  EXPECT_EQ(log->GetScrollPos(wxVERTICAL), 0);
  EXPECT_EQ(selection(), std::make_pair(5L, 9L));

  // So does one in the middle.
  log->ShowPosition(log->XYToPosition(0, 120));
  ASSERT_TRUE(test::runLoopUntil([&] { return log->GetScrollPos(wxVERTICAL) > 0; }));
  const int middle = log->GetScrollPos(wxVERTICAL);
  ASSERT_LT(middle + page, log->GetScrollRange(wxVERTICAL));
  ASSERT_TRUE(append(50));
  EXPECT_EQ(log->GetScrollPos(wxVERTICAL), middle);
  EXPECT_EQ(selection(), std::make_pair(5L, 9L));

  // One who has gone back to the end follows again, line by line as the window gets them,
  // and keeps the selection.
  log->ShowPosition(log->GetLastPosition());
  ASSERT_TRUE(test::runLoopUntil(atEnd));
  const int end = log->GetScrollPos(wxVERTICAL);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(append(5));
  ASSERT_TRUE(test::runLoopUntil(atEnd)) << log->GetScrollPos(wxVERTICAL);
  EXPECT_GT(log->GetScrollPos(wxVERTICAL), end);
  EXPECT_EQ(selection(), std::make_pair(5L, 9L));
  EXPECT_EQ(linesOf(*log).back(), "line 349 \n");
}

// The log takes the height the window gains, and gives it back down to the least size the
// window can be made, at which every control is still there and the log shows a few lines. Above
// the log nothing moves, below it everything keeps to the bottom, and across each control keeps
// its width or follows the window's. The log's view holds whole lines: one that follows the end
// never shows its top line cut.
TEST_F(WindowTest, TheLogTakesTheHeightTheWindowGains) {
  wxFrame* frame = window_->window();
  wxTextCtrl* log = window_->logBox();
  wxWindow* panel = log->GetParent();
  const wxSize first = frame->GetClientSize();
  ASSERT_EQ(first, wxSize(500, 400));
  std::vector<wxWindow*> controls;
  for (wxWindow* child : panel->GetChildren()) controls.push_back(child);
  auto rects = [&] {
    std::vector<wxRect> now;
    for (wxWindow* control : controls) now.push_back(control->GetRect());
    return now;
  };
  const std::vector<wxRect> before = rects();
  const wxRect logBefore = log->GetRect();
  // What of the log's height shows no text: its frame, as the toolkit draws it, once the view
  // inside has been laid out for the log's height. The window gives the log its whole lines once
  // shown, so the view may still have the height it had before: the toolkit frames the log, and
  // a view as tall as all of it is not laid out yet.
  ASSERT_TRUE(test::runLoopUntil([&] {
    const int view = log->GetScrollThumb(wxVERTICAL);
    return view > 0 && view < log->GetSize().GetHeight();
  }));
  const int logFrame = log->GetSize().GetHeight() - log->GetScrollThumb(wxVERTICAL);

  int lines = 0;
  auto append = [&](int count) {
    for (int i = 0; i < count; ++i) {
      window_->appendLog("[" + std::to_string(lines++) + "] - 다운로드 시작 \n");
    }
  };
  append(60);
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return log->GetScrollRange(wxVERTICAL) > 50 * log->GetCharHeight(); }));
  const int lineHeight = log->PositionToCoords(log->XYToPosition(0, 1)).y -
                         log->PositionToCoords(log->XYToPosition(0, 0)).y;
  ASSERT_GT(lineHeight, 0);

  // Resized as a user would: the log, which showed its end, goes on showing it.
  auto resize = [&](wxSize asked, wxSize expected) -> ::testing::AssertionResult {
    frame->SetClientSize(asked);
    const bool sized = test::runLoopUntil(
        [&] { return frame->GetClientSize() == expected && panel->GetClientSize() == expected; });
    // A desktop's events (the pointer's, the keyboard's) come with idle time after them; here
    // nothing comes but the toolkit's own, which it may handle after the last idle time.
    const bool followed =
        sized && test::runLoopUntil([&] {
          wxWakeUpIdle();
          const int view = log->GetScrollThumb(wxVERTICAL);
          return view + logFrame == log->GetSize().GetHeight() &&
                 log->GetScrollPos(wxVERTICAL) + view >= log->GetScrollRange(wxVERTICAL);
        });
    if (followed) return ::testing::AssertionSuccess();
    const wxSize client = frame->GetClientSize();
    return ::testing::AssertionFailure()
           << "client " << client.x << "x" << client.y << ", log " << log->GetSize().GetHeight()
           << " high, its view at " << log->GetScrollPos(wxVERTICAL) << " of "
           << log->GetScrollRange(wxVERTICAL) << ", " << log->GetScrollThumb(wxVERTICAL) << " high";
  };
  auto check = [&](const char* name) {
    SCOPED_TRACE(name);
    const wxSize client = panel->GetClientSize();
    const wxSize gained = client - first;
    const std::vector<wxRect> now = rects();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const wxRect& was = before[i];
      const wxRect& is = now[i];
      const std::string which =
          text(controls[i]->GetClassInfo()->GetClassName()) + " at " + std::to_string(was.y);
      EXPECT_TRUE(wxRect(client).Contains(is)) << which;
      EXPECT_EQ(is.x, was.x) << which;
      EXPECT_TRUE(is.width == was.width || is.width == was.width + gained.x) << which;
      if (controls[i] == log) {
        EXPECT_EQ(is.y, was.y);
        // All the height gained, but for what does not make a whole line.
        EXPECT_LT(std::abs(is.height - (was.height + gained.y)), lineHeight) << is.height;
      } else if (was.GetBottom() < logBefore.y) {
        EXPECT_EQ(is.y, was.y) << which;
        EXPECT_EQ(is.height, was.height) << which;
      } else {
        ASSERT_GT(was.y, logBefore.GetBottom()) << which;
        EXPECT_EQ(is.y, was.y + gained.y) << which;
        EXPECT_EQ(is.height, was.height) << which;
        EXPECT_GT(is.y, log->GetRect().GetBottom()) << which;
      }
    }
    const int view = log->GetScrollThumb(wxVERTICAL);
    EXPECT_GE(view, 2 * lineHeight);
    EXPECT_EQ(view % lineHeight, 0) << view;
    EXPECT_EQ(log->GetScrollPos(wxVERTICAL) % lineHeight, 0) << "the top line is cut";
  };

  ASSERT_TRUE(resize(first, first));
  check("the first size");
  ASSERT_TRUE(resize(wxSize(900, 650), wxSize(900, 650)));
  check("larger");
  const wxSize least = frame->GetMinClientSize();
  ASSERT_GT(least.GetWidth(), 0);
  ASSERT_GT(least.GetHeight(), 0);
  EXPECT_LE(least.GetWidth(), first.GetWidth());
  EXPECT_LE(least.GetHeight(), first.GetHeight());
  ASSERT_TRUE(resize(wxSize(320, 240), least)) << "the least size holds";
  check("the least size");
  ASSERT_TRUE(resize(first, first));
  EXPECT_EQ(rects(), before) << "back to its first size, the window is as it was";
}

// The height of one of the log's lines, as laid out: the log is given `count` lines to measure.
int logLineHeight(MainWindow& window, int count) {
  wxTextCtrl* log = window.logBox();
  for (int i = 0; i < count; ++i)
    window.appendLog("[" + std::to_string(i) + "] - 다운로드 시작 \n");
  if (!test::runLoopUntil(
          [&] { return log->GetScrollRange(wxVERTICAL) > (count - 1) * log->GetCharHeight(); })) {
    return 0;
  }
  return log->PositionToCoords(log->XYToPosition(0, 1)).y -
         log->PositionToCoords(log->XYToPosition(0, 0)).y;
}

// Whether every control of the window lies whole in the window, and those of the section, when
// it is open, whole in the section, above the log.
::testing::AssertionResult allInTheWindow(MainWindow& window) {
  wxWindow* panel = window.logBox()->GetParent();
  auto rect = [panel](wxWindow* control) {
    return wxRect(panel->ScreenToClient(control->GetScreenPosition()), control->GetSize());
  };
  auto outside = [](wxWindow* control, const wxRect& at, const char* what, const wxRect& room) {
    return ::testing::AssertionFailure()
           << text(control->GetClassInfo()->GetClassName()) << " at " << at.y << ", " << at.height
           << " high, beyond the " << what << " (" << room.y << ", " << room.height << " high)";
  };
  const wxRect client(panel->GetClientSize());
  for (wxWindow* control : panel->GetChildren()) {
    if (!client.Contains(rect(control))) return outside(control, rect(control), "window", client);
  }
  wxCollapsiblePane* options = window.optionsPane();
  const wxRect section = rect(options);
  if (section.GetBottom() >= rect(window.logBox()).y) {
    return outside(options, section, "log's top", rect(window.logBox()));
  }
  if (options->IsExpanded()) {
    for (wxWindow* control : options->GetPane()->GetChildren()) {
      if (!section.Contains(rect(control))) {
        return outside(control, rect(control), "section", section);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The section of options is closed at first, the log showing four whole lines or more at the
// window's first size. Opened, the section takes room from the log down to its least lines and
// then from a taller window: every control stays in it. Its state is remembered.
TEST_F(WindowTest, TheOptionsSectionOpensWithinTheWindowAndIsRemembered) {
  wxCollapsiblePane* options = window_->optionsPane();
  ASSERT_NE(options, nullptr);
  EXPECT_FALSE(options->IsExpanded());
  wxTextCtrl* log = window_->logBox();
  const int lineHeight = logLineHeight(*window_, 40);
  ASSERT_GT(lineHeight, 0);
  auto wholeLines = [&] { return log->GetScrollThumb(wxVERTICAL) / lineHeight; };
  EXPECT_GE(wholeLines(), 4);
  EXPECT_TRUE(allInTheWindow(*window_));

  toggle(*options, true);
  ASSERT_TRUE(test::runLoopUntil([&] { return allInTheWindow(*window_); }))
      << allInTheWindow(*window_);
  EXPECT_GE(window_->window()->GetClientSize().GetHeight(), 400);
  EXPECT_EQ(window_->window()->GetClientSize().GetWidth(), 500);
  ASSERT_TRUE(test::runLoopUntil([&] { return wholeLines() >= 3; })) << wholeLines();

  restart();
  ASSERT_TRUE(window_->optionsPane()->IsExpanded());
  EXPECT_TRUE(test::runLoopUntil([&] { return allInTheWindow(*window_); }))
      << allInTheWindow(*window_);
  // Opened from the start, the section has its room from the first layout on, run or not.
  window_->homeIDEntry()->SetValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  EXPECT_TRUE(test::runLoopUntil([&] { return allInTheWindow(*window_); }))
      << allInTheWindow(*window_);
  log = window_->logBox();
  EXPECT_TRUE(test::runLoopUntil([&] { return wholeLines() >= 3; })) << wholeLines();
  toggle(*window_->optionsPane(), false);
  restart();
  EXPECT_FALSE(window_->optionsPane()->IsExpanded());
}

// The destination row shows the folder the home in the entry goes into; a folder chosen for the
// homes is shown, remembered and used, by the run and by the check, as tovrin-cli's --output.
TEST_F(WindowTest, TheChosenFolderIsShownRememberedAndUsed) {
  auto shown = [&] { return text(window_->destinationText()->GetLabelText()); };
  const fs::path homes = home_.path() / "Desktop/tovrin/images";
  EXPECT_EQ(shown(), homes.string());
  window_->homeIDEntry()->SetValue("h");  // as typed
  EXPECT_EQ(shown(), folder("h").string());

  // A dialog left without a choice changes nothing.
  click(*window_->destinationButton());
  EXPECT_EQ(askedFrom_, std::vector<std::string>{homes.string()});
  EXPECT_EQ(shown(), folder("h").string());

  const fs::path mine = home_.path() / "elsewhere";
  chosen_ = mine.string();
  click(*window_->destinationButton());
  EXPECT_EQ(shown(), (mine / "h").string());
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  EXPECT_EQ(filesIn(mine / "h").size(), 3u);
  EXPECT_FALSE(fs::exists(folder("h")));
  EXPECT_EQ(places(), std::vector<std::string>{(mine / "h").string()});

  window_->logBox()->Clear();
  click(*window_->verifyButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && window_->verifyButton()->IsEnabled(); }));
  EXPECT_EQ(linesOf(*window_->logBox()).back(), "온전 3, 없음 0, 바뀜 0 \n");

  restart();
  EXPECT_EQ(shown(), mine.string());
  // A home linked by the extension is shown where it will go.
  handleLinkURL("tovrin:C1:h2");
  EXPECT_TRUE(test::runLoopUntil([&] { return shown() == (mine / "h2").string(); })) << shown();
  click(*window_->destinationButton());
  EXPECT_EQ(askedFrom_.back(), mine.string());
}

// Once a run has ended, its folder and, when it built one, its album can be opened, in the
// viewer the run shows the folder in.
TEST_F(WindowTest, TheOpenButtonsOpenWhatTheLastRunMade) {
  wxButton* album = window_->openAlbumButton();
  wxButton* folderButton = window_->openFolderButton();
  window_->homeIDEntry()->ChangeValue("h");
  struct Case {
    bool keepAlbum;
    bool albumOpens;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.keepAlbum ? "with the album" : "without");
    tick(*window_->keepAlbumBox(), c.keepAlbum);
    click(*window_->downloadButton());
    EXPECT_FALSE(album->IsEnabled());
    EXPECT_FALSE(folderButton->IsEnabled());
    ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
    EXPECT_EQ(album->IsEnabled(), c.albumOpens);
    ASSERT_TRUE(folderButton->IsEnabled());
    const std::size_t before = places().size();
    click(*folderButton);
    if (album->IsEnabled()) click(*album);
    std::vector<std::string> opened = places();
    opened.erase(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected{folder("h").string()};
    if (c.albumOpens) expected.push_back((folder("h") / "index.html").string());
    EXPECT_EQ(opened, expected);
  }
  // The viewer is shown the album's front page as it is shown the folder.
  ASSERT_TRUE(viewer_.waitForCalls(4));
}

// A run stopped part-way lists the posts it did not save, as a finished one does.
TEST_F(WindowTest, AStoppedRunListsThePostsNotSaved) {
  job::RunSummary soFar;
  soFar.posts = 3;
  soFar.saved = 1;
  soFar.failed = 1;
  soFar.notSaved = {{"p2", {job::NotSavedWhy::refused, ErrorKind::network, 404, "HTTP 404"}}};
  window_->jobObserver().onEvent(job::RunStopped{soFar});
  ASSERT_TRUE(test::runLoopUntil([&] { return !linesOf(*window_->logBox()).empty(); }));
  EXPECT_EQ(linesOf(*window_->logBox()),
            std::vector<std::string>{"[p2] 서비스가 파일을 주지 않음 (HTTP 404)\n"});
}

// With the box unticked the window sends no report at all, the close included; ticked again,
// the next ones go. Its state is remembered.
TEST_F(WindowTest, TheReportsBoxTurnsTheReportsOffAndOn) {
  wxCheckBox* box = window_->sendReportsBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->GetValue());
  tick(*box, false);
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle() && filesIn(folder("h")).size() == 3; }));
  handleLinkURL("tovrin:C1:h");
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return text(window_->loginLabel()->GetLabelText()) == "현재 로그인 중"; }));
  restart();  // closes the window
  EXPECT_FALSE(window_->sendReportsBox()->GetValue());
  window_->window()->Close();
  EXPECT_TRUE(reporter_.events().empty()) << testing::PrintToString(reporter_.events());

  restart();  // the close above ended the window's queue too
  tick(*window_->sendReportsBox(), true);
  window_->homeIDEntry()->ChangeValue("h");
  click(*window_->downloadButton());
  ASSERT_TRUE(test::runLoopUntil([&] { return idle(); }));
  window_->window()->Close();
  const std::vector<std::string> events = reporter_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "click,download,h");
  EXPECT_EQ(events.back(), "close,,");
}

// Records each call on lines of its own, one argument a line, closed by "."; answers with the
// status in the file "status" (0 when there is none), saying what the file "answer" holds.
const std::vector<std::string> kReload{"--user", "daemon-reload"};
const std::vector<std::string> kEnable{"--user", "enable", "--now", "tovrin-backup.timer"};
const std::vector<std::string> kDisable{"--user", "disable", "--now", "tovrin-backup.timer"};

// The window's daily backup, its user manager a stand-in systemctl that records what it is
// asked, its units in the test's config folder, no keyring on the session bus (the tests'
// bus address leads nowhere).
class WindowScheduleTest : public WindowTest {
 protected:
  void SetUp() override {
    systemctl_.emplace(tools());
    setenv("TOVRIN_SYSTEMCTL", systemctl_->program().c_str(), 1);
    WindowTest::SetUp();
  }
  void TearDown() override {
    WindowTest::TearDown();
    unsetenv("TOVRIN_SYSTEMCTL");
  }

  fs::path tools() const { return home_.path() / "tools"; }
  fs::path units() const { return home_.path() / ".config/systemd/user"; }
  std::string unit(const char* name) const {
    std::ifstream in(units() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The calls made of systemctl since the last look, each its arguments.
  std::vector<std::vector<std::string>> calls() const { return systemctl_->calls(); }

  // The box once the schedule's thread has given it back.
  wxCheckBox& settledBox() const {
    wxCheckBox* box = window_->dailyBackupBox();
    EXPECT_TRUE(test::runLoopUntil([box] { return box->IsEnabled(); }));
    return *box;
  }
  bool logHas(const std::string& line) const {
    const std::vector<std::string> lines = linesOf(*window_->logBox());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::optional<test::StandInSystemctl> systemctl_;  // made before the window looks
};

// Ticked, the box schedules the home in the entry into the chosen folder, by tovrin-cli, as
// tovrin-cli --schedule daily does, and keeps the window's login for it; unticked, it removes
// exactly that. Neither holds the window up: the box is disabled until it is done.
TEST_F(WindowScheduleTest, TickingSchedulesTheHomeAndUntickingRemovesIt) {
  EXPECT_FALSE(settledBox().GetValue());
  const fs::path mine = home_.path() / "elsewhere";
  chosen_ = mine.string();
  click(*window_->destinationButton());
  window_->homeIDEntry()->ChangeValue("h");
  cookies_.set("C1");

  tick(*window_->dailyBackupBox(), true);
  EXPECT_FALSE(window_->dailyBackupBox()->IsEnabled());
  EXPECT_TRUE(settledBox().GetValue());
  EXPECT_NE(unit("tovrin-backup.service")
                .find(std::string("ExecStart=\"") + kScheduledProgram +
                      "\" \"--unattended\" \"--skip-existing\" \"--output\" \"" + mine.string() +
                      "\" \"--\" \"h\"\n"),
            std::string::npos)
      << unit("tovrin-backup.service");
  EXPECT_NE(unit("tovrin-backup.timer").find("OnCalendar=daily\n"), std::string::npos);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{kReload, kEnable}));
  EXPECT_TRUE(logHas("매일 백업을 예약했습니다: h \n"));
  EXPECT_TRUE(logHas("저장 폴더: " + mine.string() + " \n"));
  EXPECT_TRUE(logHas("예약 파일: " + (units() / "tovrin-backup.timer").string() + " \n"));
  // No keyring here to keep the login: the runs will go without it, and the log says so.
  EXPECT_TRUE(logHas("키링을 쓸 수 없어 로그인 없이 백업합니다 (키링 서비스가 없습니다) \n"))
      << text(window_->logBox()->GetValue());

  tick(*window_->dailyBackupBox(), false);
  EXPECT_FALSE(window_->dailyBackupBox()->IsEnabled());
  EXPECT_FALSE(settledBox().GetValue());
  EXPECT_FALSE(fs::exists(units() / "tovrin-backup.service"));
  EXPECT_FALSE(fs::exists(units() / "tovrin-backup.timer"));
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{kDisable, kReload}));
  EXPECT_TRUE(logHas("예약된 백업을 지웠습니다. \n"));
}

// Without a home ID there is nothing to schedule: the box asks for one, as the button does.
TEST_F(WindowScheduleTest, TickingWithoutAHomeAsksForOneAndSchedulesNothing) {
  wxCheckBox& box = settledBox();
  tick(box, true);
  EXPECT_FALSE(box.GetValue());
  EXPECT_TRUE(box.IsEnabled());
  EXPECT_EQ(linesOf(*window_->logBox()),
            std::vector<std::string>{"미니홈피 주소를 입력해주세요!! \n"});
  EXPECT_FALSE(fs::exists(units()));
  EXPECT_FALSE(fs::exists(tools() / "calls"));
}

// The box shows what is scheduled, whoever scheduled it, not what the window last did.
TEST_F(WindowScheduleTest, AWindowStartedWithAScheduleShowsTheBoxTicked) {
  EXPECT_FALSE(settledBox().GetValue());
  const schedule::Plan plan{.frequency = schedule::Frequency::daily, .homes = {"h"}};
  ASSERT_TRUE(schedule::install(plan, kScheduledProgram).ok());
  restart();
  EXPECT_FALSE(window_->dailyBackupBox()->IsEnabled()) << "known only once looked at";
  EXPECT_TRUE(settledBox().GetValue());
  EXPECT_TRUE(linesOf(*window_->logBox()).empty());
}

// Written but not taken by the user manager, the schedule is there all the same: the box stays
// ticked and the log tells how to turn it on.
TEST_F(WindowScheduleTest, AScheduleTheManagerRefusesIsWrittenAndToldHowToTurnOn) {
  systemctl_->answerWith(1, "Failed to connect to bus: No medium found\n");
  window_->homeIDEntry()->ChangeValue("h");
  tick(settledBox(), true);
  EXPECT_TRUE(settledBox().GetValue());
  EXPECT_TRUE(fs::exists(units() / "tovrin-backup.service"));
  EXPECT_TRUE(
      logHas("로그인한 세션에서 다음 명령으로 켜십시오: systemctl --user daemon-reload && "
             "systemctl --user enable --now tovrin-backup.timer \n"))
      << text(window_->logBox()->GetValue());
}

// Left to find tovrin-cli itself, the window schedules the one on PATH; with none there it
// schedules nothing and says why.
TEST_F(WindowScheduleTest, TheScheduleNamesTheTovrinCliOnThePath) {
  scheduledProgram_.clear();
  restart();
  window_->homeIDEntry()->ChangeValue("h");
  const fs::path cli = bin_.path() / "tovrin-cli";
  std::ofstream(cli) << "#!/bin/sh\n";
  fs::permissions(cli, fs::perms::owner_all);
  tick(settledBox(), true);
  EXPECT_TRUE(settledBox().GetValue());
  EXPECT_NE(unit("tovrin-backup.service").find("ExecStart=\"" + cli.string() + "\" "),
            std::string::npos)
      << unit("tovrin-backup.service");
  tick(settledBox(), false);
  ASSERT_FALSE(settledBox().GetValue());
  (void)calls();

  fs::remove(cli);
  setenv("PATH", bin_.path().c_str(), 1);
  window_->logBox()->Clear();
  tick(settledBox(), true);
  EXPECT_FALSE(settledBox().GetValue());
  EXPECT_EQ(linesOf(*window_->logBox()),
            std::vector<std::string>{
                "예약 파일을 다룰 수 없습니다: cannot find the path of tovrin-cli \n"});
  EXPECT_FALSE(fs::exists(units() / "tovrin-backup.service"));
  EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{});
}

}  // namespace
}  // namespace tovrin::gui
