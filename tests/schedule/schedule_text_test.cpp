// The texts that tell the scheduler about the backup: the systemd units and the LaunchAgent, for
// plain and hostile home IDs and folders, and what they read back as.

#include "schedule/schedule_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin::schedule {
namespace {

namespace fs = std::filesystem;

// No folder is set here, so the expected command lines of this plan have no --output.
const Plan kDaily{.frequency = Frequency::daily, .homes = {"h1", "h2"}};
const Plan kWeekly{.frequency = Frequency::weekly, .homes = {"h1"}, .output = "/srv/backup"};

// Home IDs and folders that would add an argument, a command, a specifier or a variable if
// written as they are, and how systemd's rules quote them.
struct Hostile {
  const char* name;
  std::string argument;
  // The expected text includes the surrounding quotes, which every argument gets, even one that
  // wouldn't need them.
  std::string quoted;
};
// Inside the quotes, % and $ are doubled, while a double quote or a backslash gets a backslash
// before it. A line break turns into the two characters \n, and the control byte 1 into the four
// characters \x01. Single quotes, semicolons and Korean text stay as they are.
const Hostile kHostile[] = {
    {"space", "a b", R"("a b")"},
    {"double quote", R"(a"b)", R"("a\"b")"},
    {"single quote", "a'b", R"("a'b")"},
    {"backslash", R"(a\b)", R"("a\\b")"},
    {"specifier", "%h%n", R"("%%h%%n")"},
    {"variable", "$HOME${USER}", R"("$$HOME$${USER}")"},
    {"semicolon alone", ";", R"(";")"},
    {"second command", "a ; /bin/rm", R"("a ; /bin/rm")"},
    {"backslash before quote", R"(a\" "b)", R"("a\\\" \"b")"},
    {"line break", "a\nb", R"("a\nb")"},
    {"other control", std::string("a\x01z"), R"("a\x01z")"},
    {"Korean", "홈 하나", "\"홈 하나\""},
};

// The whole unit is compared, and only the OnCalendar= word differs between the plans.
// Persistent=true is what makes systemd start a run that was missed while the timer was inactive.
TEST(ScheduleUnits, TheTimerRunsDailyOrWeeklyAndCatchesUp) {
  for (const Plan& plan : {kDaily, kWeekly}) {
    const std::string word(wordOf(plan.frequency));
    SCOPED_TRACE(word);
    EXPECT_EQ(timerUnit(plan),
              "# Written by tovrin-cli --schedule; \"tovrin-cli --schedule off\" removes it.\n"
              "[Unit]\n"
              "Description=Tovrin: scheduled backup of Grumvale homes\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=" +
                  word +
                  "\n"
                  "Persistent=true\n"
                  "RandomizedDelaySec=1h\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=timers.target\n");
  }
}

// The "--" ends the options, so a home ID that starts with a dash can't be read as one. That is
// why --output has to come before it, as the weekly plan shows.
TEST(ScheduleUnits, TheServiceRunsTheHomesUnattendedAfterTheirOptions) {
  EXPECT_EQ(serviceUnit(kDaily, "/usr/bin/tovrin-cli"),
            "# Written by tovrin-cli --schedule; \"tovrin-cli --schedule off\" removes it.\n"
            "[Unit]\n"
            "Description=Tovrin: backup of Grumvale homes\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "Nice=10\n"
            R"(ExecStart="/usr/bin/tovrin-cli" "--unattended" "--skip-existing" "--" "h1" "h2")"
            "\n");
  EXPECT_NE(serviceUnit(kWeekly, "/opt/t/tovrin-cli")
                .find(R"(ExecStart="/opt/t/tovrin-cli" "--unattended" "--skip-existing" )"
                      R"("--output" "/srv/backup" "--" "h1")"
                      "\n"),
            std::string::npos);
}

// Each hostile argument stays one argument, as a home ID and as a folder, and reads back as it
// was given; the service is one line of ExecStart= whatever it holds.
TEST(ScheduleUnits, AHostileArgumentIsQuotedAndNeverSplit) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(systemdQuoted(h.argument), h.quoted);
    // The second home shows that the hostile one doesn't swallow the argument after it. The "/b/"
    // in front keeps the folder absolute.
    const Plan plan{.frequency = Frequency::weekly,
                    .homes = {h.argument, "after"},
                    .output = "/b/" + h.argument};
    const std::string service = serviceUnit(plan, "/p/" + h.argument);
    // Eight lines: the comment, [Unit], Description=, the blank one, [Service], Type=, Nice= and
    // ExecStart=. A line break written raw from an argument would raise the count.
    EXPECT_EQ(std::count(service.begin(), service.end(), '\n'), 8);
    // The program path is quoted by the same rules. Dropping the opening quote of h.quoted lets
    // "/p/" go inside it: "a b" becomes "/p/a b".
    EXPECT_NE(service.find("ExecStart=\"/p/" + h.quoted.substr(1) + " \"--unattended\""),
              std::string::npos);
    // Both units are needed to get the plan back, since the service holds the homes and the
    // folder, and the timer holds the frequency. The line break survives the round trip here,
    // although refusalOf turns such a home away.
    EXPECT_EQ(planOfUnits(service, timerUnit(plan)), plan);
    // Cuts out the value of ExecStart=: the key is 10 characters long, and the 11 taken off the
    // length are the key and the final line break. This works only while ExecStart= is the last
    // line of the unit.
    const auto args = systemdArguments(service.substr(
        service.find("ExecStart=") + 10, service.size() - service.find("ExecStart=") - 11));
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, runArguments(plan, "/p/" + h.argument));
  }
  // What this program never writes is not taken for its own.
  for (const char* foreign : {R"("a" b)", R"("a%h")", R"("a$X")", R"("a)", R"("a\q")"}) {
    // In order: text after a closing quote, a single %, a single $, a quote never closed, and an
    // unknown escape. Each must give no arguments at all rather than a best guess.
    EXPECT_FALSE(systemdArguments(foreign)) << foreign;
  }
}

// What the scheduler could not hold, or a run would not take, is refused before anything is
// written.
TEST(SchedulePlan, RefusesWhatCannotBeScheduled) {
  struct Case {
    const char* name;
    Plan plan;
    // Empty when the plan can be scheduled.
    std::optional<Refusal> refusal;
  } cases[] = {
      {"plain", kWeekly, std::nullopt},
      {"hostile but printable", {.homes = {"a b;%$\"'"}, .output = "/x y"}, std::nullopt},
      {"no home", {.homes = {}}, Refusal::noHome},
      {"empty home", {.homes = {"h", ""}}, Refusal::emptyHome},
      {"line break in a home", {.homes = {"a\nb"}}, Refusal::controlInHome},
      {"tab in a home", {.homes = {"a\tb"}}, Refusal::controlInHome},
      {"delete in a home", {.homes = {"a\x7f"}}, Refusal::controlInHome},
      {"line break in the folder", {.homes = {"h"}, .output = "/a\nb"}, Refusal::controlInFolder},
      {"relative folder", {.homes = {"h"}, .output = "backups"}, Refusal::relativeFolder},
  };
  // Printable characters pass, however hostile, because quoting deals with them. Control
  // characters are refused, including tab and delete. The empty home stands second in its list, so
  // checking the first home isn't enough.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf(c.plan), c.refusal);
  }
}

// systemd's own reading of the units finds nothing wrong, hostile arguments and all.
TEST(ScheduleUnits, PassSystemdsVerify) {
  const std::string analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze))
    GTEST_SKIP() << analyze << " is not installed: the units are not verified";
  // The third plan leaves the frequency at its default and puts a specifier in the folder as well
  // as in a home.
  for (const Plan& plan :
       {kDaily, kWeekly, Plan{.homes = {"a b", "%h", "$X", ";", R"(q"\)"}, .output = "/a %n"}}) {
    test::TempDir dir;
    // The files need their real names: the timer has no Unit= line, so systemd pairs it with the
    // service of the same base name.
    const fs::path service = dir.path() / std::string(kServiceName);
    const fs::path timer = dir.path() / std::string(kTimerName);
    // ExecStart= must name a program that is there.
    std::ofstream(service) << serviceUnit(plan, "/bin/true");
    std::ofstream(timer) << timerUnit(plan);
    fs::create_directories(dir.path() / "runtime");
    // Leaves access to the owner alone, as a runtime directory is expected to have. Both XDG
    // folders lie in the temporary one, which keeps the user's own units out of the check.
    fs::permissions(dir.path() / "runtime", fs::perms::owner_all);
    const test::ProcessResult verified =
        test::runProcess({analyze, "verify", "--user", service.string(), timer.string()},
                         {{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()},
                          {"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // A warning can be printed with exit status 0, so the output must be empty too.
    EXPECT_EQ(verified.out + verified.err, "");
  }
}

// The answer is the date at the start of the row for this program's timer. A row with "n/a" or "-"
// there, a row of another timer and an empty list all give an empty text.
TEST(ScheduleUnits, TheNextRunIsReadFromTheTimersList) {
  struct Case {
    const char* listed;
    const char* next;
  } cases[] = {
      {"Sat 2027-01-02 00:07:12 UTC 2h 40min left Fri 2027-01-01 21:26:18 UTC 5min ago "
       "tovrin-backup.timer tovrin-backup.service\n",
       "Sat 2027-01-02 00:07:12 UTC"},
      {"n/a n/a n/a n/a tovrin-backup.timer tovrin-backup.service\n", ""},
      {"- - - - tovrin-backup.timer tovrin-backup.service\n", ""},
      {"Sat 2027-01-02 00:07:12 UTC 2h left n/a n/a other.timer other.service\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nextRunOf(c.listed), c.next) << c.listed;
}

// The daily plist is compared whole. RunAtLoad is false so that loading the agent doesn't start a
// backup at once.
TEST(LaunchAgent, RunsAtItsTimeEachArgumentItsOwnString) {
  const std::string daily = launchAgentPlist(kDaily, "/Applications/T.app/tovrin-cli");
  EXPECT_EQ(daily,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>org.tovrin.backup</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Applications/T.app/tovrin-cli</string>\n"
            "\t\t<string>--unattended</string>\n"
            "\t\t<string>--skip-existing</string>\n"
            "\t\t<string>--</string>\n"
            "\t\t<string>h1</string>\n"
            "\t\t<string>h2</string>\n"
            "\t</array>\n"
            "\t<key>StartCalendarInterval</key>\n"
            "\t<dict>\n"
            "\t\t<key>Hour</key>\n"
            "\t\t<integer>3</integer>\n"
            "\t\t<key>Minute</key>\n"
            "\t\t<integer>0</integer>\n"
            "\t</dict>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<false/>\n"
            "</dict>\n"
            "</plist>\n");
  EXPECT_EQ(planOfPlist(daily), kDaily);
  const std::string weekly = launchAgentPlist(kWeekly, "/t");
  // The weekly plan has the same time, with a Weekday of 0, Sunday to launchd, ahead of the hour.
  EXPECT_NE(weekly.find("\t<dict>\n\t\t<key>Weekday</key>\n\t\t<integer>0</integer>\n"
                        "\t\t<key>Hour</key>\n"),
            std::string::npos);
  EXPECT_NE(weekly.find("\t\t<string>--output</string>\n\t\t<string>/srv/backup</string>\n"),
            std::string::npos);
  // Nothing but the Weekday key tells the two frequencies apart, so reading the plan back depends
  // on it.
  EXPECT_EQ(planOfPlist(weekly), kWeekly);
}

TEST(LaunchAgent, EscapesWhatXmlWouldRead) {
  // Written raw, this home would close its string and open another, turning one argument into two.
  const Plan plan{.homes = {"<a>&\"b'</string><string>c"}, .output = "/x&y"};
  const std::string plist = launchAgentPlist(plan, "/t");
  EXPECT_NE(plist.find("\t\t<string>&lt;a&gt;&amp;&quot;b&apos;&lt;/string&gt;&lt;string&gt;c"
                       "</string>\n"),
            std::string::npos);
  EXPECT_NE(plist.find("<string>/x&amp;y</string>"), std::string::npos);
  // Reading back has to undo all five escapes, or the home would come back changed.
  EXPECT_EQ(planOfPlist(plist), plan);
}

}  // namespace
}  // namespace tovrin::schedule
