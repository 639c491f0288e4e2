#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "gui/main_window.h"
#include "gui_test.h"
#include "job/job.h"
#include "link/handle_url.h"
#include "link/instance.h"
#include "support/fake_service.h"
#include "support/recording_analytics.h"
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

// A window's controls, top to bottom, as "kind:text"; a nested box as "box[...]".
std::vector<std::string> describe(const wxSizer& sizer) {
  std::vector<std::string> out;
  for (const wxSizerItem* item : sizer.GetChildren()) {
    std::string d;
    if (const wxSizer* box = item->GetSizer()) {
      for (const std::string& inner : describe(*box)) d += (d.empty() ? "" : ", ") + inner;
      d = "box[" + d + "]";
    } else if (auto* label = dynamic_cast<wxStaticText*>(item->GetWindow())) {
      d = "label:" + text(label->GetLabelText());
    } else if (auto* line = dynamic_cast<wxStaticLine*>(item->GetWindow())) {
      d = line->IsVertical() ? "line:vertical" : "line:horizontal";
    } else if (auto* button = dynamic_cast<wxButton*>(item->GetWindow())) {
      d = "button:" + text(button->GetLabelText());
    } else if (auto* entry = dynamic_cast<wxTextCtrl*>(item->GetWindow())) {
      d = (entry->IsMultiLine() ? "log:" : "entry:") + text(entry->GetValue());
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

// A window built as start-up builds it, against a loopback service, with HOME in a temporary
// folder and a stand-in for the file viewer that records what it was asked to show.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveDisplay()) GTEST_SKIP() << "no display";
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", home_.path().c_str(), 1);
    setenv("PATH", (bin_.path().string() + ":" + savedPath_).c_str(), 1);
    service_ = std::make_unique<test::FakeService>(std::map<std::string, std::vector<std::string>>{
        {"h", {"p1", "p2", "p3"}}, {"slow", {"stall1", "stall2"}}});
    ServiceSettings settings = defaultServiceSettings();
    settings.base = service_->base();
    WindowDeps deps{reporter_, gui_, settings, [this] { leaveLoop(); }, linkQueue, cookies_};
    deps.closeChannel = [this] { channel_.reset(); };
    window_ = std::make_unique<MainWindow>(std::move(deps));
    gui_.open();
    window_->build();
  }

  void TearDown() override {
    window_.reset();
    service_.reset();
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
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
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
  GuiQueue gui_;
  bool loopLeft_ = false;
  std::function<void()> onLeave_;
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

  const wxSizer* column = window_->loginLabel()->GetContainingSizer();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(describe(*column),
            (std::vector<std::string>{
                "label:Grumvale 로그인 후, 크롬 Extension을 이용하여 Tovrin와 연동하시면",
                "label:비공개 사진첩도 모두 다운로드 가능합니다.", "label:현재 로그아웃 중",
                "line:horizontal", "box[label:" + service_->base() + "/home/new/, entry:]",
                "button:다운로드 시작", "log:"}));
  // Margins: the content keeps away from the window's edges.
  EXPECT_GT(window_->loginLabel()->GetPosition().x, 0);

  EXPECT_TRUE(window_->homeIDEntry()->IsEditable());
  EXPECT_TRUE(window_->downloadButton()->IsEnabled());
  wxTextCtrl* log = window_->logBox();
  EXPECT_TRUE(log->IsMultiLine());
  EXPECT_FALSE(log->IsEditable());
  EXPECT_TRUE(log->HasFlag(wxTE_WORDWRAP));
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

TEST_F(WindowTest, ALinkMessageShowsTheLoginAndFillsTheEntry) {
  handleLinkURL("tovrin:C1:h2");
  ASSERT_TRUE(test::runLoopUntil([&] {
    return text(window_->loginLabel()->GetLabelText()) == "현재 로그인 중" &&
           text(window_->homeIDEntry()->GetValue()) == "h2";
  }));
  EXPECT_EQ(cookies_.get(), "C1");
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
    gui_.post([&delivered, url] { delivered.push_back(url); });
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

TEST_F(WindowTest, AppendingKeepsTheReadersView) {
  wxTextCtrl* log = window_->logBox();
  int lines = 0;
  // Appends and runs the loop until most of the new text has been laid out (the scroll range
  // has grown by most of its height); a scroll left pending by the toolkit happens on the way.
  auto append = [&](int count) {
    const int grown = log->GetScrollRange(wxVERTICAL) + count * log->GetCharHeight() * 4 / 5;
    for (int i = 0; i < count; ++i) window_->appendLog("line " + std::to_string(lines++) + " \n");
    return test::runLoopUntil([&] { return log->GetScrollRange(wxVERTICAL) >= grown; });
  };
  auto selection = [&] {
    long from = 0, to = 0;
    log->GetSelection(&from, &to);
    return std::make_pair(from, to);
  };

  ASSERT_TRUE(append(200));
  const int page = log->GetScrollThumb(wxVERTICAL);
  ASSERT_GT(log->GetScrollRange(wxVERTICAL), 4 * page) << "the log must be taller than its view";
  EXPECT_EQ(log->GetScrollPos(wxVERTICAL), 0) << "the first lines stay in view";

  log->SetSelection(5, 9);
  ASSERT_TRUE(append(50));
  EXPECT_EQ(log->GetScrollPos(wxVERTICAL), 0);
  EXPECT_EQ(selection(), std::make_pair(5L, 9L));

  // A reader who has scrolled to the middle stays there.
  log->ShowPosition(log->XYToPosition(0, 120));
  ASSERT_TRUE(test::runLoopUntil([&] { return log->GetScrollPos(wxVERTICAL) > 0; }));
  const int middle = log->GetScrollPos(wxVERTICAL);
  ASSERT_LT(middle + page, log->GetScrollRange(wxVERTICAL));
  ASSERT_TRUE(append(50));
  EXPECT_EQ(log->GetScrollPos(wxVERTICAL), middle);
  EXPECT_EQ(selection(), std::make_pair(5L, 9L));

  // And so does one at the very end: the new lines wait below.
  log->ShowPosition(log->GetLastPosition());
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return log->GetScrollPos(wxVERTICAL) + page >= log->GetScrollRange(wxVERTICAL); }));
  const int end = log->GetScrollPos(wxVERTICAL);
  ASSERT_TRUE(append(50));
  EXPECT_EQ(log->GetScrollPos(wxVERTICAL), end);
  EXPECT_EQ(linesOf(*log).back(), "line 349 \n");
}

}  // namespace
}  // namespace tovrin::gui
