// The terminal's view of a run: with every kind of media outcome, its status line, its summary
// and the exit status agree with the run's own account; and the status line keeps to one row of
// the terminal, however wide that is.
#include "cli/terminal_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "core/text.h"
#include "support/capture.h"
#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/recorded_run.h"
#include "support/temp_dir.h"
#include "support/wait.h"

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

// Log lines are written in batches: a line waits for more to come (here for as long as the test
// runs) until kWakeLines have, but the end of a run and a stop show what waits at once. Nothing
// is lost, and nothing changes its place.
TEST(TerminalView, LogLinesGoOutInBatchesAndTheEndAtOnce) {
  TerminalView view(
      {.statusLine = false, .diagnostics = false, .gatherFor = std::chrono::hours(1)});
  test::StdoutCapture err(STDERR_FILENO);
  std::string expected;
  int lines = 0;
  auto line = [&] {
    const std::string id = "v" + std::to_string(++lines);
    view.onEvent(job::ResumeRefused{id, MediaKind::video});
    expected += "[" + id + "] - 이어받을 수 없어 처음부터 다시 받습니다 \n";
  };
  auto shown = [&] { return test::waitUntil([&] { return err.soFar() == expected; }); };
  std::jthread writer([&] { view.run(); });

  line();
  line();
  view.onEvent(job::RunStopped{});
  EXPECT_TRUE(shown()) << lines << " lines";

  // The writer is at work. One line short of a batch, with no end in sight: none of them can
  // have been written yet.
  const std::string before = expected;
  for (std::size_t i = 1; i < kWakeLines; ++i) line();
  EXPECT_TRUE(err.soFar() == before);
  line();
  EXPECT_TRUE(shown()) << lines << " lines";

  line();
  job::RunSummary summary;
  summary.saved = 3;
  view.onEvent(job::RunFinished{summary});
  expected += "다운로드가 완료되었습니다. \n저장 3, 건너뜀 0, 실패 0 \n";
  EXPECT_TRUE(shown()) << lines << " lines";

  line();
  view.finish();
  writer.join();
  EXPECT_EQ(err.finish(), expected);
}

// The columns a terminal gives a text, and the text cut to a number of them, as the status line
// is: between characters, with a character's combining marks.
TEST(StatusLineWidth, CountsColumnsAndCutsBetweenCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    std::size_t columns;  // cut to these...
    std::string cut;      // ...it is this
  } cases[] = {
      {"ASCII", "12/30 done", 10, 5, "12/30"},
      {"Hangul syllables", "12/30 완료", 10, 7, "12/30 "},
      {"Hangul syllables, to the edge", "12/30 완료", 10, 8, "12/30 완"},
      {"conjoining jamo: lead, vowel, final", "\u1100\u1161\u11a8\u1100\u1161", 4, 3,
       "\u1100\u1161\u11a8"},
      {"compatibility jamo", "ㅋㅋ", 4, 3, "ㅋ"},
      {"CJK and fullwidth forms", "漢ＡＢ", 6, 5, "漢Ａ"},
      {"emoji", "ok 👍 done", 10, 4, "ok "},
      {"emoji, to the edge", "ok 👍 done", 10, 5, "ok 👍"},
      {"combining marks stay with their letter", "e\u0301te\u0301", 3, 1, "e\u0301"},
      {"middle dot and other narrow symbols", "1 · 2 KB/s", 10, 3, "1 ·"},
      {"controls draw nothing", "a\tb\x1b", 2, 1, "a\t"},
      {"a byte that begins no character",
       "ab\xff\xfe"
       "cd",
       6, 3, "ab\xff"},
      {"a cut-off sequence is bytes of its own", "가\xea\xb0", 4, 3, "가\xea"},
      {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", 5, 2, "\xc0\xaf"},
      {"nothing", "", 0, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::displayWidth(c.text), c.width);
    EXPECT_EQ(text::cutToWidth(c.text, c.columns), c.cut);
    // Whatever the width asked for: a beginning of the text that fits, and all of it once it
    // all fits.
    for (std::size_t columns = 0; columns <= c.width + 1; ++columns) {
      const std::string_view cut = text::cutToWidth(c.text, columns);
      EXPECT_TRUE(std::string_view(c.text).starts_with(cut)) << columns;
      EXPECT_LE(text::displayWidth(cut), columns);
      if (columns >= c.width) {
        EXPECT_EQ(cut, c.text) << columns;
      }
    }
  }
}

constexpr std::string_view kClear = "\r\x1b[K";

// A status line that tovrin-cli wrote on its terminal: where it begins in the output, and what
// it says. One is written after the lines that came with it, and is cleared before anything
// else is written: it is what follows the last line feed before each clear, and before the end
// of the output (where it is empty once the run has ended).
struct DrawnStatus {
  std::size_t at;
  std::string text;
};

std::vector<DrawnStatus> drawnStatuses(const std::string& out) {
  std::vector<DrawnStatus> drawn;
  std::size_t start = 0;
  for (;;) {
    const std::size_t clear = out.find(kClear, start);
    const std::size_t end = clear == std::string::npos ? out.size() : clear;
    const std::size_t lineEnd = out.find_last_of('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = lineEnd == std::string::npos || lineEnd < start ? start : lineEnd + 1;
    drawn.push_back({from, out.substr(from, end - from)});
    if (clear == std::string::npos) return drawn;
    start = clear + kClear.size();
  }
}

std::size_t countOf(const std::string& out, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// On a terminal, the status line stays within one row, short of the last column, and follows
// the terminal as it is made narrower during the run; on one narrower than 20 columns it is not
// drawn at all. The terminal is a pseudo-terminal of script(1), sized with stty before the run,
// and again while the run waits for its last photo, once the test says so through a FIFO.
TEST(StatusLineWidth, KeepsToOneRowOfTheTerminal) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
  struct Case {
    std::size_t before;  // the terminal's columns until the others have been saved
    std::size_t after;   // and once they have
  } cases[] = {{40, 40}, {19, 19}, {50, 30}, {40, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " columns, then " + std::to_string(c.after));
    // Posts enough for counts that need cutting; the last is held until the test is done with
    // the terminal.
    test::FakeService service;
    std::vector<test::FakePost> posts;
    for (int i = 1; i <= 20; ++i) posts.push_back({"kb4-" + std::to_string(i)});
    posts.push_back({"stall"});
    service.setPosts("h", posts);
    test::TempDir home;
    test::ReportCollector collector;
    const std::filesystem::path fifo = home.path() / "narrow";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string command = "stty cols " + std::to_string(c.before) + "; '" +
                                std::string(TOVRIN_CLI) + "' h & read line < '" + fifo.string() +
                                "'; stty cols " + std::to_string(c.after) + "; wait $!";
    test::ChildOptions options;
    options.env = {{"HOME", home.path().string()},
                   {"SHELL", "/bin/sh"},
                   {"TOVRIN_TEST_SERVICE_BASE", service.base()},
                   {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector.endpoint()}};
    test::ChildProcess script({"script", "-qfec", command, "/dev/null"}, options);
    ASSERT_TRUE(script.started());
    // Every post but the held one saved, and the status line that came with the last of them,
    // when there is one. Until the held one is let go, nothing but status lines is written.
    ASSERT_TRUE(script.waitOut(
        [&](const std::string& out) {
          return countOf(out, "다운로드 완료") == 20 &&
                 (c.before < 20 || !drawnStatuses(out).back().text.empty());
        },
        std::chrono::seconds(30)))
        << script.out();
    ASSERT_TRUE(service.stalled().waitArrived(1));
    const std::size_t narrowed = script.out().size();
    // The shell waits to read the FIFO: once it has a line, stty resizes the terminal.
    int writer = -1;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    EXPECT_EQ(::write(writer, "\n", 1), 1);
    ::close(writer);
    if (c.after != c.before) {
      // Redrawn for the new width: cut to it, or, too narrow, cleared with nothing in its place.
      EXPECT_TRUE(script.waitOut(
          [&](const std::string& out) {
            if (out.size() <= narrowed) return false;
            if (c.after < 20) return out.ends_with(kClear);
            const std::vector<DrawnStatus> drawn = drawnStatuses(out);
            return std::any_of(drawn.begin(), drawn.end(), [&](const DrawnStatus& d) {
              return d.at >= narrowed && !d.text.empty() && text::displayWidth(d.text) < c.after;
            });
          },
          std::chrono::seconds(20)))
          << script.out();
    }
    service.stalled().open();
    ASSERT_EQ(script.finish(), 0) << script.out();

    const std::string out = script.out();
    EXPECT_NE(out.find("저장 21, 건너뜀 0, 실패 0"), std::string::npos) << out;
    const std::vector<DrawnStatus> drawn = drawnStatuses(out);
    EXPECT_EQ(drawn.back().text, "") << "the status line goes at the end";
    std::size_t widest = 0;
    bool drawnForNewWidth = false;
    for (const DrawnStatus& d : drawn) {
      if (d.text.empty()) continue;
      EXPECT_NE(d.text.find("/21 완료"), std::string::npos) << d.text;
      const std::size_t width = text::displayWidth(d.text);
      if (d.at < narrowed) {
        EXPECT_LT(width, c.before) << d.text;
        widest = std::max(widest, width);
      } else {
        // Drawn for the one width or the other, whichever the redraw found.
        EXPECT_LT(width, std::max(c.before, c.after)) << d.text;
        if (width < c.after) drawnForNewWidth = true;
      }
    }
    if (c.before < 20) {
      EXPECT_EQ(widest, 0u);
      EXPECT_EQ(out.find(kClear), std::string::npos) << "nothing drawn, nothing cleared";
    } else {
      // 20 posts saved out of 21, with the bytes, the speed and the time left, say more than a
      // row holds: cut at its edge, or a column short of it before a character two wide.
      EXPECT_GE(widest + 2, c.before) << out;
    }
    if (c.after >= 20 && c.after != c.before) {
      EXPECT_TRUE(drawnForNewWidth) << out;
    }
  }
}

// --verify draws its own status line, under the same rule: within one row, or not at all.
TEST(StatusLineWidth, TheVerifyLineKeepsToOneRowToo) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1)";
  // Twenty files: "확인 20/20 · …/…" is wider than a row of 20 columns.
  test::FakeService service;
  std::vector<test::FakePost> posts;
  for (int i = 1; i <= 20; ++i) posts.push_back({"kb4-" + std::to_string(i)});
  service.setPosts("h", posts);
  test::TempDir home;
  test::ReportCollector collector;
  test::ChildOptions options;
  options.env = {{"HOME", home.path().string()},
                 {"SHELL", "/bin/sh"},
                 {"TOVRIN_TEST_SERVICE_BASE", service.base()},
                 {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector.endpoint()}};
  test::ChildProcess backup({TOVRIN_CLI, "h"}, options);
  ASSERT_TRUE(backup.started());
  ASSERT_EQ(backup.finish(), 0) << backup.err();

  for (const std::size_t columns : {20u, 19u}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::string command =
        "stty cols " + std::to_string(columns) + "; '" + std::string(TOVRIN_CLI) + "' --verify h";
    test::ChildProcess script({"script", "-qfec", command, "/dev/null"}, options);
    ASSERT_TRUE(script.started());
    ASSERT_EQ(script.finish(), 0) << script.out();
    const std::string out = script.out();
    EXPECT_NE(out.find("온전 20, 없음 0, 바뀜 0"), std::string::npos) << out;
    std::size_t shown = 0;
    for (const DrawnStatus& d : drawnStatuses(out)) {
      if (d.text.empty()) continue;
      EXPECT_TRUE(d.text.starts_with("확인")) << d.text;
      EXPECT_LT(text::displayWidth(d.text), columns) << d.text;
      ++shown;
    }
    if (columns < 20) {
      EXPECT_EQ(shown, 0u) << out;
    } else {
      EXPECT_GT(shown, 0u) << out;
    }
  }
}

}  // namespace
}  // namespace tovrin::cli
