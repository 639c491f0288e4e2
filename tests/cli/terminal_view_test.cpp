// The terminal's view of a run with every kind of media outcome: its status line, its summary
// and the exit status agree with the run's own account.
#include "cli/terminal_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cli/exit_status.h"
#include "support/capture.h"
#include "support/recorded_run.h"

namespace tovrin::cli {
namespace {

TEST(TerminalView, CountsEveryOutcomeAsTheSummaryDoes) {
  test::FakeService service;
  test::TempDir dir;
  const test::RecordedRun run = test::recordEveryOutcome(service, dir);
  const job::RunSummary& s = run.summary;
  // saved and Flash-skipped, found before, 404 and 500 (and the photo on a full disk).
  ASSERT_EQ(s.saved, 1u);
  ASSERT_EQ(s.skipped, 2u);
  ASSERT_EQ(s.failed, run.diskFull ? 3u : 2u);

  TerminalView view({.statusLine = true, .diagnostics = false});
  std::string statusBeforeTheEnd;
  test::StdoutCapture err(STDERR_FILENO);
  {
    test::StdoutCapture out;  // the lines of the failures
    for (const job::Event& e : run.events) {
      if (std::holds_alternative<job::RunFinished>(e)) statusBeforeTheEnd = view.statusText();
      view.onEvent(e);
    }
    view.finish();
    view.run();
  }
  const std::string log = err.finish();
  const std::string done = std::to_string(s.posts) + "/" + std::to_string(s.posts);
  EXPECT_TRUE(
      statusBeforeTheEnd.starts_with(done + " 완료 · 실패 " + std::to_string(s.failed) + " · "))
      << statusBeforeTheEnd;
  EXPECT_NE(log.find("저장 1, 건너뜀 2, 실패 " + std::to_string(s.failed) + " \n"),
            std::string::npos)
      << log;
  ASSERT_TRUE(view.summary());
  EXPECT_EQ(view.summary()->failed, s.failed);
  EXPECT_EQ(exitStatusOf(RunOutcome{0, false, {}, view.summary()}), kIncompleteStatus);
}

}  // namespace
}  // namespace tovrin::cli
