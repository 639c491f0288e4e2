#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "gui_test.h"

namespace tovrin::test {
namespace {

bool displayUp = false;

class TestApp final : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

bool haveDisplay() {
  return displayUp;
}

bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  if (done()) return true;
  const auto until = std::chrono::steady_clock::now() + deadline;
  wxGUIEventLoop loop;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (done() || std::chrono::steady_clock::now() >= until) loop.Exit();
  });
  timer.Start(10);
  loop.Run();
  timer.Stop();
  return done();
}

}  // namespace tovrin::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time, usually without a display) needs no toolkit.
  if (!GTEST_FLAG_GET(list_tests)) {
    wxApp::SetInstance(new tovrin::test::TestApp);
    char name[] = "window_test";
    char* toolkitArgv[] = {name, nullptr};
    int toolkitArgc = 1;
    tovrin::test::displayUp = wxEntryStart(toolkitArgc, toolkitArgv);
    if (tovrin::test::displayUp) {
      // Messages to standard error, never into a dialog box that would wait for a click.
      wxLog::SetActiveTarget(new wxLogStderr);
      wxTheApp->CallOnInit();
    }
  }
  const int result = RUN_ALL_TESTS();
  // After a failed start the toolkit must not be cleaned up.
  if (tovrin::test::displayUp) wxEntryCleanup();
  return result;
}
