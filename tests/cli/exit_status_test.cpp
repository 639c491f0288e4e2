#include "cli/exit_status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace tovrin::cli {
namespace {

job::RunSummary summaryWith(std::size_t failed, bool cutShort, bool unconfirmed = false) {
  job::RunSummary s;
  s.posts = 3;
  s.failed = failed;
  s.saved = 3 - failed;
  s.listCutShort = cutShort;
  s.unconfirmed = unconfirmed;
  return s;
}

// Every way a run can end has one status, and the statuses are those of the manual page.
TEST(ExitStatus, EachOutcomeHasOneStatus) {
  struct Case {
    const char* name;
    RunOutcome outcome;
    int status;
  } cases[] = {
      {"all saved", {0, false, {}, summaryWith(0, false)}, 0},
      {"a post not saved", {0, false, {}, summaryWith(1, false)}, 3},
      {"the list cut short", {0, false, {}, summaryWith(0, true)}, 3},
      // Nothing new was saved, yet the disk did not confirm what the run wrote.
      {"the disk's sync failed", {0, false, {}, summaryWith(0, false, true)}, 3},
      {"the list unreadable", {0, false, Error{ErrorKind::badAnswer, "x"}, {}}, 1},
      {"the folder not made", {0, false, Error{ErrorKind::disk, "x"}, {}}, 1},
      {"no summary", {0, false, {}, {}}, 1},
      {"Ctrl-C", {SIGINT, false, Error{ErrorKind::stopped, "x"}, {}}, 130},
      {"SIGTERM after the run finished", {SIGTERM, false, {}, summaryWith(0, false)}, 143},
      {"SIGHUP", {SIGHUP, false, Error{ErrorKind::stopped, "x"}, {}}, 129},
      {"output closed", {0, true, Error{ErrorKind::stopped, "x"}, {}}, 141},
      {"a signal and a closed output", {SIGINT, true, Error{ErrorKind::stopped, "x"}, {}}, 130},
      // The session refused the run, with no summary: the service's wait had not passed.
      {"the service's wait not over", {0, false, Error{ErrorKind::busy, "x"}, {}, true}, 3},
      {"Ctrl-C before it was said", {SIGINT, false, Error{ErrorKind::busy, "x"}, {}, true}, 130},
  };
  for (const auto& c : cases) EXPECT_EQ(exitStatusOf(c.outcome), c.status) << c.name;
}

TEST(ExitStatus, EachErrorKindHasOneStatus) {
  struct Case {
    ErrorKind kind;
    int status;
  } cases[] = {
      {ErrorKind::network, 1},    {ErrorKind::timeout, 1},   {ErrorKind::tooLarge, 1},
      {ErrorKind::badAnswer, 1},  {ErrorKind::disk, 1},      {ErrorKind::diskFull, 1},
      {ErrorKind::unwritable, 1}, {ErrorKind::input, 1},     {ErrorKind::busy, 1},
      {ErrorKind::damaged, 1},    {ErrorKind::stopped, 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exitStatusOf(c.kind), c.status) << static_cast<int>(c.kind);
    EXPECT_EQ(exitStatusOf(RunOutcome{0, false, Error{c.kind, "x"}, {}}), c.status);
  }
}

// Of several homes the worst status is the run's: a stop above all (the first one's, which ended
// the run), then a home not backed up at all, then one backed up but for some posts.
TEST(ExitStatus, SeveralHomesEndWithTheWorstStatus) {
  struct Case {
    const char* name;
    std::vector<int> homes;
    int status;
  } cases[] = {
      {"all saved", {0, 0}, 0},
      {"one incomplete", {0, 3, 0}, 3},
      {"failed before incomplete", {3, 1, 3}, 1},
      {"failed after incomplete", {1, 3}, 1},
      {"a stop after a failure", {1, 3, 130}, 130},
      {"the closed output", {0, 141}, 141},
      {"the first of two stops", {143, 130}, 143},
      {"bad arguments before a failure", {1, 2}, 2},
  };
  for (const auto& c : cases) {
    int status = kSavedStatus;
    for (int home : c.homes) status = worseStatus(status, home);
    EXPECT_EQ(status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace tovrin::cli
