// Which notice a run nobody watches ends with: what the run ended with, its login, and how old
// the home's last whole backup is.

#include "notify/notice.h"

#include <gtest/gtest.h>

namespace tovrin::notify {
namespace {

using namespace std::chrono_literals;
using End = RunOutcome::End;

// A fixed instant stands in for the current time, so each age below is exact to the millisecond
// and doesn't depend on when the test runs.
const Clock::time_point kNow = Clock::time_point(1'800'000'000'000ms);

// The total is derived from the two counts so that they can't disagree: summary(3, 2) describes 5
// posts.
job::RunSummary summary(std::size_t saved, std::size_t failed) {
  job::RunSummary s;
  s.posts = saved + failed;
  s.saved = saved;
  s.failed = failed;
  return s;
}

// One post saved and none failed, so the flag alone is what can make the outcome differ from a
// whole run.
job::RunSummary cutShort() {
  job::RunSummary s = summary(1, 0);
  s.listCutShort = true;
  return s;
}

// The counts keep their defaults, so nothing but the flag marks this summary as a failure.
job::RunSummary unknownHome() {
  job::RunSummary s;
  s.homeNotFound = true;
  return s;
}

// One row of the table. The expectations are separate: a run can be neither whole nor worth a
// notice, as the stopped ones show.
struct NoticeCase {
  const char* name;
  RunOutcome run;
  std::optional<Clock::duration> sinceWhole;  // none: never a whole backup
  bool whole;
  std::optional<Notice> notice;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure. It has
// to stay in the namespace of NoticeCase, or the row is dumped as bytes.
void PrintTo(const NoticeCase& c, std::ostream* os) {
  *os << c.name;
}

class noticeDecision : public testing::TestWithParam<NoticeCase> {};

TEST_P(noticeDecision, TellsWhatTheRunNeedsTheUserFor) {
  const NoticeCase& c = GetParam();
  WholeBackupAge age;
  age.now = kNow;
  // An age is given as a distance back from kNow. Without one, age.last stays unset, which stands
  // for a home never backed up whole.
  if (c.sinceWhole) age.last = kNow - *c.sinceWhole;

  EXPECT_EQ(isWholeBackup(c.run), c.whole);
  const std::optional<Notice> got = decideNotice(c.run, age);
  // Both optionals must agree before either is dereferenced. When both are empty the test ends at
  // the return below, and the field checks run only with two notices.
  ASSERT_EQ(got.has_value(), c.notice.has_value());
  if (!got) return;
  EXPECT_EQ(got->failed, c.notice->failed);
  EXPECT_EQ(got->notSaved, c.notice->notSaved);
  EXPECT_EQ(got->withoutLogin, c.notice->withoutLogin);
  EXPECT_EQ(got->daysSinceWhole, c.notice->daysSinceWhole);
}

constexpr auto kDay = std::chrono::hours(24);

// Days are counted whole and rounded down: 20 days and 5 hours tell 20. The limit is compared with
// the exact duration: 14 days tell nothing, while one millisecond more is old and still tells 14.
// A home never backed up whole gets no day count.
INSTANTIATE_TEST_SUITE_P(
    notice, noticeDecision,
    testing::Values(
        NoticeCase{"AWholeRunTellsNothing", {End::finished, summary(3, 0)}, 1 * kDay, true, {}},
        NoticeCase{"AWholeRunAfterALongTimeTellsNothing",
                   {End::finished, summary(3, 0)},
                   40 * kDay,
                   true,
                   {}},
        NoticeCase{"AnEmptyHomeIsWhole", {End::finished, summary(0, 0)}, {}, true, {}},
        NoticeCase{"PostsNotSaved",
                   {End::finished, summary(3, 2)},
                   1 * kDay,
                   false,
                   Notice{false, 2, false, {}}},
        NoticeCase{"NoLogin",
                   {End::finished, summary(3, 0), false},
                   1 * kDay,
                   false,
                   Notice{false, 0, true, {}}},
        NoticeCase{"PostsNotSavedWithoutTheLogin",
                   {End::finished, summary(3, 1), false},
                   {},
                   false,
                   Notice{false, 1, true, {}}},
        NoticeCase{"AFailedRun", {End::failed}, 1 * kDay, false, Notice{true, 0, false, {}}},
        NoticeCase{
            "AFailedRunNeverBackedUpWhole", {End::failed}, {}, false, Notice{true, 0, false, {}}},
        // The service is down: the run fails at once, and the age is still told.
        NoticeCase{"AFailedRunAfterALongTime",
                   {End::failed},
                   20 * kDay + 5h,
                   false,
                   Notice{true, 0, false, 20}},
        NoticeCase{"AListCutShortIsAFailure",
                   {End::finished, cutShort()},
                   1 * kDay,
                   false,
                   Notice{true, 0, false, {}}},
        NoticeCase{"AnUnknownHomeIsAFailure",
                   {End::finished, unknownHome()},
                   {},
                   false,
                   Notice{true, 0, false, {}}},
        NoticeCase{"AStoppedRunTellsNothing", {End::stopped, summary(1, 0)}, 1 * kDay, false, {}},
        NoticeCase{"AStoppedRunWithoutTheLoginTellsNothing",
                   {End::stopped, summary(1, 0), false},
                   1 * kDay,
                   false,
                   {}},
        NoticeCase{"AStoppedRunNeverBackedUpWholeTellsNothing", {End::stopped}, {}, false, {}},
        NoticeCase{"AStoppedRunTellsAnOldBackup",
                   {End::stopped},
                   15 * kDay,
                   false,
                   Notice{false, 0, false, 15}},
        NoticeCase{"AtTheLimitIsNotOld", {End::stopped}, 14 * kDay, false, {}},
        NoticeCase{"PastTheLimitIsOld",
                   {End::stopped},
                   14 * kDay + 1ms,
                   false,
                   Notice{false, 0, false, 14}}));

}  // namespace
}  // namespace tovrin::notify
