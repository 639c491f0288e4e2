// tovrin-cli --schedule as a user meets it: the units written, replaced and removed, what the user
// manager is asked (through a stand-in systemctl that records its calls), a machine without one,
// what is shown of a schedule; and the unattended runs it starts, kept with their log lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "catalog/catalog.h"
#include "catalog/sql_query.h"
#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/standin_systemctl.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using test::query;
using test::queryValue;

class CliScheduleTest : public ::testing::Test {
 protected:
  fs::path tools() const { return dir_.path() / "tools"; }
  fs::path units() const { return dir_.path() / "config/systemd/user"; }
  fs::path out() const { return dir_.path() / "out"; }
  std::string unit(const char* name) const { return test::readFile(units() / name); }
  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"TZ", "UTC"},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"TOVRIN_SYSTEMCTL", systemctl_.program().string()},
            {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
            {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}};
  }
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TOVRIN_CLI);
    return test::runProcess(args, env());
  }
  // The calls made of systemctl so far, each its arguments.
  std::vector<std::vector<std::string>> calls() const { return systemctl_.calls(); }
  void answerWith(int status, const std::string& said) const {
    systemctl_.answerWith(status, said);
  }
  std::vector<std::string> unitFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(units())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  test::StandInSystemctl systemctl_{dir_.path() / "tools"};
  test::ReportCollector collector_;
  test::FakeService service_;
};

// The units and systemctl are Linux's; the LaunchAgent of macOS is tested through its text.
#if defined(__APPLE__)
#define SKIP_WITHOUT_SYSTEMD() GTEST_SKIP() << "no systemd units on macOS"
#else
#define SKIP_WITHOUT_SYSTEMD() (void)0
#endif

const std::vector<std::string> kEnable{"--user", "enable", "--now", "tovrin-backup.timer"};
const std::vector<std::string> kReload{"--user", "daemon-reload"};

// The service runs this very program, by its absolute path, with the homes as given; a second
// installing rewrites the same two files, and the user manager is asked the same again.
TEST_F(CliScheduleTest, InstallingWritesTheUnitsAndTurnsTheTimerOn) {
  SKIP_WITHOUT_SYSTEMD();
  const std::string program = fs::canonical(TOVRIN_CLI).string();
  auto first = cli({"--schedule", "daily", "--output", out().string(), "h 1", "h\"%$;2"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("매일 백업을 예약했습니다: h 1, h\"%$;2 \n"), std::string::npos)
      << first.out;
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{kReload, kEnable}));
  const std::string service = unit("tovrin-backup.service");
  EXPECT_NE(service.find("ExecStart=\"" + program +
                         "\" \"--unattended\" \"--skip-existing\" \"--output\" \"" +
                         out().string() + "\" \"--\" \"h 1\" \"h\\\"%%$$;2\"\n"),
            std::string::npos)
      << service;
  EXPECT_NE(unit("tovrin-backup.timer").find("OnCalendar=daily\n"), std::string::npos);

  ASSERT_EQ(cli({"--schedule", "daily", "--output", out().string(), "h 1", "h\"%$;2"}).status, 0);
  EXPECT_EQ(unit("tovrin-backup.service"), service);
  EXPECT_EQ(unitFiles(),
            (std::vector<std::string>{"tovrin-backup.service", "tovrin-backup.timer"}));
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{kReload, kEnable}));

  ASSERT_EQ(cli({"--schedule", "weekly", "h3"}).status, 0);
  EXPECT_EQ(unitFiles(),
            (std::vector<std::string>{"tovrin-backup.service", "tovrin-backup.timer"}));
  EXPECT_NE(unit("tovrin-backup.timer").find("OnCalendar=weekly\n"), std::string::npos);
  EXPECT_NE(
      unit("tovrin-backup.service").find("\"--unattended\" \"--skip-existing\" \"--\" \"h3\"\n"),
      std::string::npos);
}

// What no unit line can hold, or a run would refuse, is refused before anything is written; a
// folder given relative to here is scheduled as the absolute one it is.
TEST_F(CliScheduleTest, RefusesWhatCannotBeScheduledAndWritesNothing) {
  SKIP_WITHOUT_SYSTEMD();
  const std::vector<std::string> refused[] = {
      {"--schedule", "daily"},
      {"--schedule", "daily", ""},
      {"--schedule", "daily", "a\nb"},
      {"--schedule", "daily", "--output", "/a\nb", "h"},
      {"--schedule", "monthly", "h"},
      {"--schedule", "daily", "--xmp", "h"},
      {"--schedule", "weekly", "--retries", "2", "h"},
      {"--schedule", "off", "h"},
  };
  for (const auto& args : refused) {
    auto run = cli(args);
    EXPECT_EQ(run.status, 2) << args.back() << run.err;
    EXPECT_NE(run.err.find("자세한 사용법은 'tovrin-cli --help'를 보세요."), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(units()));
  EXPECT_FALSE(fs::exists(tools() / "calls"));
}

// Off stops and disables the timer, removes its two files and no other, and tells the manager.
TEST_F(CliScheduleTest, OffRemovesExactlyWhatWasInstalled) {
  SKIP_WITHOUT_SYSTEMD();
  ASSERT_EQ(cli({"--schedule", "daily", "h"}).status, 0);
  (void)calls();
  std::ofstream(units() / "stranger.timer") << "[Timer]\nOnCalendar=hourly\n";
  auto off = cli({"--schedule", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("예약된 백업을 지웠습니다. \n"), std::string::npos) << off.out;
  EXPECT_EQ(unitFiles(), std::vector<std::string>{"stranger.timer"});
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                         {"--user", "disable", "--now", "tovrin-backup.timer"}, kReload}));
  auto again = cli({"--schedule", "off"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "예약된 백업이 없습니다. \n");
  EXPECT_EQ(unitFiles(), std::vector<std::string>{"stranger.timer"});
  EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{});
}

// In a container there is no user manager: the units are written all the same, and the user is
// told how to turn them on where there is one.
TEST_F(CliScheduleTest, WithoutAUserManagerTheUnitsAreWrittenAndTheUserToldHowToTurnThemOn) {
  SKIP_WITHOUT_SYSTEMD();
  answerWith(1, "Failed to connect to bus: No medium found\n");
  auto run = cli({"--schedule", "weekly", "h"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("예약 파일은 썼지만 예약을 켜지 못했습니다. 사용자 서비스 관리자에 연결할 "
                         "수 없습니다. (Failed to connect to bus: No medium found) \n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("다음 명령으로 켜십시오: systemctl --user daemon-reload && systemctl "
                         "--user enable --now tovrin-backup.timer \n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(unitFiles(),
            (std::vector<std::string>{"tovrin-backup.service", "tovrin-backup.timer"}));
  EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{kReload});
}

// An unattended run writes its lines as any other and keeps them in the home's catalogue, with
// how it ended; only the last 20 runs stay.
TEST_F(CliScheduleTest, AnUnattendedRunKeepsItsLogLinesInTheCatalogue) {
  service_.setPosts("h", {{"p1"}, {"http404-x"}});
  auto run = cli({"--unattended", "--output", out().string(), "h"});
  ASSERT_EQ(run.status, 3) << run.err;
  const std::string catalog = catalog::catalogPath((out() / "h").string());
  EXPECT_EQ(query(catalog, "SELECT result, posts, saved, skipped, not_saved FROM kept_runs"),
            (std::vector<std::vector<std::string>>{{"incomplete", "2", "1", "0", "1"}}));
  std::string kept;
  for (const auto& row : query(catalog, "SELECT line FROM kept_run_lines ORDER BY position")) {
    kept += row.at(0);
  }
  // The same lines as standard error, in the same order; no keyring is reachable here, so the
  // run first says it goes without the kept login.
  EXPECT_EQ(kept, run.err);
  EXPECT_TRUE(
      kept.starts_with("키링을 쓸 수 없어 로그인 없이 백업합니다 (키링 서비스가 없습니다) \n"))
      << kept;
  for (const std::string& sent : service_.cookiesFor("h")) EXPECT_EQ(sent, "cookieinfouser=");
  EXPECT_NE(kept.find("저장 1, 건너뜀 0, 실패 1 \n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("[http404-x] "), std::string::npos) << kept;

  // A run that is not unattended keeps nothing.
  ASSERT_EQ(cli({"--output", out().string(), "h"}).status, 3);
  EXPECT_EQ(queryValue(catalog, "SELECT count(*) FROM kept_runs"), "1");

  service_.setPosts("h", {{"p1"}});
  for (std::size_t i = 1; i <= catalog::kKeptRunsPerHome; ++i) {
    ASSERT_EQ(cli({"--unattended", "--skip-existing", "--output", out().string(), "h"}).status, 0);
  }
  EXPECT_EQ(queryValue(catalog, "SELECT count(*) FROM kept_runs"),
            std::to_string(catalog::kKeptRunsPerHome));
  EXPECT_EQ(queryValue(catalog, "SELECT count(*) FROM kept_runs WHERE result = 'incomplete'"), "0");
  EXPECT_EQ(queryValue(catalog,
                       "SELECT count(*) FROM kept_run_lines WHERE kept_run NOT IN "
                       "(SELECT id FROM kept_runs)"),
            "0");
}

// --schedule alone: nothing scheduled says so; a schedule shows its homes, how often, the folder,
// the next run as the manager tells it, and how each home's last unattended run ended.
TEST_F(CliScheduleTest, ShowsTheScheduleWithEachHomesLastRun) {
  SKIP_WITHOUT_SYSTEMD();
  auto nothing = cli({"--schedule"});
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "예약된 백업이 없습니다. \n");

  ASSERT_EQ(cli({"--schedule", "weekly", "--output", out().string(), "h", "new"}).status, 0);
  service_.setPosts("h", {{"p1"}, {"p2"}});
  ASSERT_EQ(cli({"--unattended", "--output", out().string(), "h"}).status, 0);
  systemctl_.listTimers(
      "Mon 2027-01-04 00:31:02 UTC 2 days left n/a n/a tovrin-backup.timer "
      "tovrin-backup.service\n");
  (void)calls();
  auto shown = cli({"--schedule"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string started = queryValue(
      catalog::catalogPath((out() / "h").string()),
      "SELECT strftime('%Y-%m-%d %H:%M', started_at / 1000, 'unixepoch') FROM kept_runs");
  EXPECT_EQ(shown.out,
            "예약된 백업: 매주 \n"
            "저장 폴더: " +
                out().string() +
                " \n"
                "다음 실행: Mon 2027-01-04 00:31:02 UTC \n"
                "홈: \n"
                "  h: 마지막 실행 " +
                started +
                ", 모두 저장됨 (저장 2, 건너뜀 0, 실패 0) \n"
                "  new: 아직 예약 실행 기록이 없습니다 \n");
  EXPECT_EQ(calls(),
            (std::vector<std::vector<std::string>>{{"--user", "list-timers", "--all", "--no-legend",
                                                    "--no-pager", "tovrin-backup.timer"}}));
}

}  // namespace
}  // namespace tovrin
