// The desktop notice a backup session ends with when it is asked for one, through
// app::runBackupSession with a loopback service and a stand-in notification service on the
// test's own session bus; and the record of the home's last whole backup that it reads.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/backup_session.h"
#include "catalog/catalog.h"
#include "job/recording_observer.h"
#include "notify/whole_backup_record.h"
#include "support/fake_service.h"
#include "support/notification_standin.h"
#include "support/recording_analytics.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunNoticeTest : public testing::Test {
 protected:
  void SetUp() override {
    auto address = test::privateBusAddress();
    // A skip in SetUp also keeps the test body from running, so no test goes on with an empty
    // bus_.
    if (!address) GTEST_SKIP() << "no private session bus: dbus-run-session is missing";
    bus_ = *address;
  }

  app::BackupOptions options() {
    app::BackupOptions o;
    o.homeID = "h";
    // Stands for a user who is logged in; the NoLogin case replaces it.
    o.cookie = "login";
    o.folder = (dir_.path() / "h").string();
    o.service.base = service_.base();
    o.notices = true;
    return o;
  }

  void recordWholeBackupAgo(const std::string& folder, notify::Clock::duration ago) {
    // The record is written before any run has made the home's folder, so the folder is made here.
    fs::create_directories(folder);
    ASSERT_TRUE(notify::recordWholeBackup(folder, notify::Clock::now() - ago).ok());
  }

  std::string bus_;
  test::FakeService service_{{{"h", {"a", "b"}}}};
  test::RefusingPort down_;
  test::TempDir dir_;
  test::RecordingAnalytics reporter_;
  test::RecordingObserver frontEnd_;
};

// The state the home or its service is in when the run starts; the switch in the test sets each
// one up.
enum class Home { whole, notSaved, noLogin, serviceDown, stopped, held };

struct SessionCase {
  const char* name;
  Home home;
  std::optional<notify::Clock::duration> sinceWhole;  // before the run; none: no record
  std::optional<std::string> summary;                 // none: no notice
  // Pieces that must each occur somewhere in the body; the rest of the text is not compared.
  std::vector<std::string> bodyHolds;
  bool urgent;
  // When false, the record must read the same after the run as before, which includes still having
  // none.
  bool recordsWhole;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's
// bytes.
void PrintTo(const SessionCase& c, std::ostream* os) {
  *os << c.name;
}

class runNoticeSession : public RunNoticeTest, public testing::WithParamInterface<SessionCase> {};

TEST_P(runNoticeSession, TellsWhatTheRunNeedsTheUserFor) {
  const SessionCase& c = GetParam();
  test::NotificationStandIn notices(bus_, {});
  ASSERT_TRUE(notices.owned());
  app::BackupOptions o = options();
  StopSource stop;
  // Declared outside the switch so that the catalogue stays open, and the home held, through both
  // runs.
  std::optional<catalog::Opened> held;
  switch (c.home) {
    case Home::whole:
      break;
    case Home::notSaved:
      service_.setPosts("h", {{"a"}, {"http500-b"}});
      break;
    case Home::noLogin:
      o.cookie = "logout";
      break;
    case Home::serviceDown:
      o.service.base = down_.base();
      break;
    case Home::stopped:
      // Requested before the run starts, so the session gets a token that is already stopped.
      stop.request_stop();
      o.stop = stop.get_token();
      break;
    case Home::held: {
      fs::create_directories(o.folder);
      auto opened = catalog::Catalog::open(o.folder);
      ASSERT_TRUE(opened);
      held = std::move(opened.value());
      break;
    }
  }
  if (c.sinceWhole) recordWholeBackupAgo(o.folder, *c.sinceWhole);
  const auto before = notify::readLastWholeBackup(o.folder);

  // What the run returns is what it would without the notice.
  app::BackupOptions quiet = o;
  // The copy is taken after the switch, so it has the same cookie, address and stop token, and
  // only the notice differs.
  quiet.notices = false;
  const Status result = app::runBackupSession(o, reporter_, frontEnd_);

  const std::vector<test::NotifyCall> calls = notices.calls();
  if (!c.summary) {
    // The message after << is evaluated only on failure, when there is at least one call to index.
    EXPECT_TRUE(calls.empty()) << calls[0].summary;
  } else {
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, *c.summary);
    for (const std::string& part : c.bodyHolds) {
      EXPECT_NE(calls[0].body.find(part), std::string::npos) << calls[0].body;
    }
    EXPECT_EQ(calls[0].hints.at("urgency"), c.urgent ? "0x02" : "0x01");
  }
  const auto after = notify::readLastWholeBackup(o.folder);
  if (c.recordsWhole) {
    ASSERT_TRUE(after);
    // The whole case starts from a record 30 days old, so only a newly written one is less than an
    // hour old.
    EXPECT_GT(*after, notify::Clock::now() - 1h);
  } else {
    EXPECT_EQ(after, before);
  }
  if (c.home != Home::whole && c.home != Home::notSaved) {
    const Status unnoticed = app::runBackupSession(quiet, reporter_, frontEnd_);
    EXPECT_EQ(result.ok(), unnoticed.ok());
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind, unnoticed.error().kind);
    }
    EXPECT_EQ(notices.calls().size(), calls.size()) << "a run not asked for one shows none";
  }
}

// The extra hour puts an age clearly past a whole number of days: 20 * 24h + 1h is 481 hours and
// is told as 20 days, 15 * 24h + 1h as 15. A stopped run is silent after 24h but speaks after 15
// days. The whole run starts from a 30-day-old record and still tells nothing.
INSTANTIATE_TEST_SUITE_P(
    runNotice, runNoticeSession,
    testing::Values(
        SessionCase{
            "AWholeRunTellsNothingAndIsRecorded", Home::whole, 30 * 24h, {}, {}, false, true},
        SessionCase{"PostsNotSaved",
                    Home::notSaved,
                    {},
                    "Tovrin: h 저장하지 못한 게시물 1개",
                    {"저장하지 못한 게시물 1개"},
                    false,
                    false},
        SessionCase{"NoLogin",
                    Home::noLogin,
                    24h,
                    "Tovrin: h 로그인 없이 백업했습니다",
                    {"로그인 없이 백업했습니다: 비공개 게시물은 받지 않았습니다"},
                    false,
                    false},
        SessionCase{"AFailedRun",
                    Home::serviceDown,
                    24h,
                    "Tovrin: h 백업 실패",
                    {"미니홈피 사진첩을 읽을 수 없습니다.", "연결할 수 없습니다"},
                    true,
                    false},
        // The service is down and the run fails at once: the old backup is told all the same.
        SessionCase{"AFailedRunLongAfterTheLastWholeBackup",
                    Home::serviceDown,
                    20 * 24h + 1h,
                    "Tovrin: h 백업 실패",
                    {"연결할 수 없습니다", "마지막 전체 백업이 20일 전입니다"},
                    true,
                    false},
        SessionCase{"AStoppedRunLongAfterTheLastWholeBackup",
                    Home::stopped,
                    15 * 24h + 1h,
                    "Tovrin: h 마지막 전체 백업이 15일 전입니다",
                    {"마지막 전체 백업이 15일 전입니다"},
                    false,
                    false},
        SessionCase{"AStoppedRunTellsNothing", Home::stopped, 24h, {}, {}, false, false},
        SessionCase{
            "ARefusedRunIsAFailedOne", Home::held, {}, "Tovrin: h 백업 실패", {}, true, false}));

// No notification service on the bus: the run ends as it would have, its record kept.
TEST_F(RunNoticeTest, WithoutTheServiceTheRunIsAsItWouldBe) {
  app::BackupOptions o = options();
  ASSERT_TRUE(app::runBackupSession(o, reporter_, frontEnd_).ok());
  EXPECT_EQ(frontEnd_.words().back(), "finished:2/0/0");
  EXPECT_TRUE(notify::readLastWholeBackup(o.folder));

  o.service.base = down_.base();
  const Status failed = app::runBackupSession(o, reporter_, frontEnd_);
  ASSERT_FALSE(failed.ok());
  // The caller gets the run's own error, not one about the notice that could not be shown.
  EXPECT_EQ(failed.error().kind, ErrorKind::network);
}

}  // namespace
}  // namespace tovrin
