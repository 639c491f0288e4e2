// The real window program, started as the desktop would start it, driven with xdotool under the
// test's virtual display, against loopback stand-ins for the service and the collector.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/collector.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/viewer.h"
#include "support/wait.h"
#include "x_window.h"

namespace tovrin::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class EndToEnd : public ::testing::Test {
 protected:
  // Starts the program with `args` and the test's surroundings.
  std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args,
                                       const std::vector<std::string>& unsetEnv = {},
                                       const std::map<std::string, std::string>& moreEnv = {}) {
    std::vector<std::string> argv{TOVRIN_TESTBUILD};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    ChildOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"XDG_RUNTIME_DIR", runtime_.path().string()},
                   {"PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin")},
                   {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
                   {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()},
                   // Reports are sent unless a test asks otherwise, whatever the caller's shell.
                   {"DO_NOT_TRACK", "<unset>"}};
    for (const std::string& name : unsetEnv) options.env[name] = "<unset>";
    for (const auto& [name, value] : moreEnv) options.env[name] = value;
    return std::make_unique<ChildProcess>(argv, options);
  }

  // Runs xdotool to its end; its standard output.
  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool(argv);
    std::optional<int> status = tool.waitExit();
    EXPECT_EQ(status, 0) << "xdotool " << args.front() << ": " << tool.err();
    return tool.out();
  }

  // The program's window, once it is shown.
  std::string windowOf(const ChildProcess& app) {
    std::string found = xdotool({"search", "--sync", "--onlyvisible", "--all", "--pid",
                                 std::to_string(app.pid()), "--name", "^Tovrin - v0\\.1$"});
    return found.substr(0, found.find('\n'));
  }

  // The ids of the shown windows of the program's title, whoever shows them.
  std::vector<std::string> visibleWindows() {
    ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", "^Tovrin - v0\\.1$"});
    search.waitExit();  // 1 when there is none
    std::vector<std::string> ids;
    const std::string out = search.out();
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      ids.push_back(out.substr(start, end - start));
    }
    return ids;
  }

  // As a user would: type the home ID into the entry, which has the focus, and press the
  // button next to it.
  void typeAndPress(const std::string& window, const std::string& homeID) {
    xdotool({"mousemove", "--window", window, "250", "5"});
    xdotool({"windowfocus", "--sync", window});
    if (!homeID.empty()) xdotool({"type", "--delay", "30", homeID});
    xdotool({"key", "Tab", "space"});
  }

  fs::path folder(const std::string& homeID) const {
    return home_.path() / "Desktop/tovrin/images" / homeID;
  }
  std::vector<std::string> filesIn(const std::string& homeID) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(homeID), ec)) {
      // The catalogue's hidden folder is the program's own, not a file it saved.
      if (e.path().filename() != ".tovrin") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool reported(const std::string& summary) const {
    return contains(collector_.summaries(), summary);
  }
  std::size_t pageViews() const {
    const std::vector<std::string> all = collector_.summaries();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), "pageview"));
  }
  static bool canDrive() { return std::getenv("DISPLAY") && findProgram("xdotool"); }

  TempDir home_;
  TempDir runtime_;  // private, as XDG_RUNTIME_DIR is: the single-instance channel lives here
  TempDir bin_;
  RecordingViewer viewer_{bin_.path()};
  FakeService service_{{{"h", {"a1", "a2"}},
                        {"h2", {"b1"}},
                        {"slow", {"stall1", "stall2"}},
                        {"part", {"part1", "part2"}}}};
  ReportCollector collector_;
};

TEST_F(EndToEnd, RunsABackupFromTheWindowAndEndsWhenItIsClosed) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  // The icon the program carries, offered from the smallest size to the largest.
  const std::vector<long> iconWidths = windowIconWidths(std::stoul(window));
  for (long width : {16L, 32L, 48L, 256L}) {
    EXPECT_NE(std::find(iconWidths.begin(), iconWidths.end(), width), iconWidths.end()) << width;
  }
  typeAndPress(window, "h");

  ASSERT_TRUE(waitUntil([&] { return reported("download/complete/"); })) << app->err();
  std::vector<std::string> files = filesIn("h");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].ends_with("-a1.png") && files[1].ends_with("-a2.png"));
  EXPECT_EQ(readFile(folder("h") / files[0]), "bytes of a1.png");
  const std::vector<std::string> summaries = collector_.summaries();
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(summaries.front(), "pageview");
  for (const char* s : {"click/download/h", "download/total/2", "download/photo/a1",
                        "download/photo/a2", "download/complete/"}) {
    EXPECT_TRUE(contains(summaries, s)) << s;
  }
  ASSERT_TRUE(viewer_.waitForCalls(1));
  EXPECT_EQ(viewer_.calls().back().args, std::vector<std::string>{folder("h").string()});

  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
  EXPECT_TRUE(reported("close//"));
  // The window's close is the program's last report, whatever the job still does.
  EXPECT_EQ(collector_.summaries().back(), "close//");
}

TEST_F(EndToEnd, ASecondStartHandsItsLinkToTheRunningWindow) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();

  auto second = launch({"tovrin:COOKIE:h2"});
  EXPECT_EQ(second->waitExit(), 0) << second->err();
  ASSERT_TRUE(waitUntil([&] { return reported("logic/synchomeID/"); }));
  EXPECT_TRUE(reported("logic/sync/"));
  // Only the start that opened the window reported itself.
  EXPECT_EQ(pageViews(), 1u);

  // The entry now holds the link's home ID: pressing the button backs that home up, and the
  // requests carry the link's cookie.
  typeAndPress(window, "");
  ASSERT_TRUE(waitUntil([&] { return reported("download/complete/"); })) << app->err();
  EXPECT_TRUE(reported("click/download/h2"));
  EXPECT_EQ(filesIn("h2").size(), 1u);
  EXPECT_EQ(service_.cookiesFor("h2"),
            (std::vector<std::string>{"cookieinfouser=COOKIE", "cookieinfouser=COOKIE"}));

  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
}

TEST_F(EndToEnd, ASecondStartWithoutALinkBringsTheWindowForward) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  xdotool({"windowunmap", "--sync", window});
  ASSERT_TRUE(waitUntil([&] { return visibleWindows().empty(); }));

  auto second = launch({});
  EXPECT_EQ(second->waitExit(), 0) << second->err();
  EXPECT_EQ(second->err(), "");
  ASSERT_TRUE(waitUntil([&] { return visibleWindows() == std::vector<std::string>{window}; }))
      << app->err();
  EXPECT_EQ(pageViews(), 1u);

  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
}

// The link holds the login cookie, and any local user can read a process's arguments.
TEST_F(EndToEnd, TheWindowsArgumentsLoseTheLinkAtOnce) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({"tovrin:SECRETCOOKIE:h2"});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  const std::string args = readFile("/proc/" + std::to_string(app->pid()) + "/cmdline");
  EXPECT_NE(args.find(TOVRIN_TESTBUILD), std::string::npos) << args;
  EXPECT_EQ(args.find("SECRETCOOKIE"), std::string::npos) << args;
  // The link itself arrived.
  ASSERT_TRUE(waitUntil([&] { return reported("logic/synchomeID/"); }));

  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
}

// A start that only hands its link over is no start of the program: it reports nothing, and it
// keeps the link out of its arguments while it waits for the running instance.
TEST_F(EndToEnd, AForwardingStartReportsNothingAndHidesTheLink) {
  // A stand-in for the running instance, which answers only once the test has looked.
  const fs::path socketPath = runtime_.path() / "tovrin.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const std::string link = "tovrin:SECRETCOOKIE:h2";
  auto second = launch({link});
  pollfd ready{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20000), 1) << second->err();
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  timeval limit{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string message;
  char buf[256];
  for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) {
    message.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(message, link);
  const std::string args = readFile("/proc/" + std::to_string(second->pid()) + "/cmdline");
  EXPECT_NE(args.find(TOVRIN_TESTBUILD), std::string::npos) << args;
  EXPECT_EQ(args.find("SECRETCOOKIE"), std::string::npos) << args;
  EXPECT_TRUE(collector_.reports().empty());

  ASSERT_EQ(::send(client, "1", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(second->waitExit(), 0) << second->err();
  ::close(client);
  ::close(listener);
  EXPECT_TRUE(collector_.reports().empty());
}

TEST_F(EndToEnd, ClosingTheWindowMidRunEndsTheProgram) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  typeAndPress(window, "slow");
  // The service holds both media requests; its stall guard is a minute away.
  ASSERT_TRUE(waitUntil([&] { return service_.mediaRequests() == 2; })) << app->err();

  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
  EXPECT_TRUE(reported("close//"));
  // The window's close is the program's last report, whatever the job still does.
  EXPECT_EQ(collector_.summaries().back(), "close//");
  EXPECT_TRUE(fs::is_directory(folder("slow")));
  EXPECT_TRUE(filesIn("slow").empty());
}

// SIGTERM (a logout, a service manager) and SIGHUP (the terminal went away) close the window as
// its close box does.
class EndToEndSignal : public EndToEnd, public testing::WithParamInterface<int> {};

TEST_P(EndToEndSignal, ClosesTheWindowMidRun) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  typeAndPress(window, "part");
  // Both transfers have begun their files, and the service holds the rest of them: unnamed
  // where the file system allows, under temporary names elsewhere.
  auto begun = [&] {
    std::vector<std::string> files = filesIn("part");
    return files.size() + test::unnamedFilesOpen(app->pid(), folder("part")) == 2 &&
           std::all_of(files.begin(), files.end(), [](const std::string& f) {
             return f.starts_with(".tovrin-") && f.ends_with(".part");
           });
  };
  ASSERT_TRUE(waitUntil(begun)) << app->err();

  ASSERT_EQ(::kill(app->pid(), GetParam()), 0);
  EXPECT_EQ(app->waitExit(), 0) << app->err();
  EXPECT_TRUE(reported("close//"));
  // The window's close is the program's last report, whatever the job still does.
  EXPECT_EQ(collector_.summaries().back(), "close//");
  EXPECT_TRUE(filesIn("part").empty());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndSignal, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                           return p.param == SIGTERM ? "Terminate" : "HangUp";
                         });

// DO_NOT_TRACK=1 turns every report off: the start's, the click's, the run's and the close.
TEST_F(EndToEnd, ReportsCanBeTurnedOff) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  auto app = launch({}, {}, {{"DO_NOT_TRACK", "1"}});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  typeAndPress(window, "h");
  ASSERT_TRUE(waitUntil([&] { return filesIn("h").size() == 2; })) << app->err();
  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
  EXPECT_TRUE(collector_.reports().empty()) << collector_.summaries().size();
}

// The window's box "사용 통계 보내기" left unticked turns every report off from the next start
// on: the start's page view, before the window is there, too.
TEST_F(EndToEnd, TheWindowsReportsBoxLeftOffTurnsReportsOff) {
  if (!canDrive()) GTEST_SKIP() << "needs a display and xdotool";
  const fs::path config = home_.path() / ".config";
  fs::create_directories(config / "tovrin");
  std::ofstream(config / "tovrin/tovrin.conf") << "[Reports]\nSend=0\n";
  auto app = launch({}, {}, {{"XDG_CONFIG_HOME", config.string()}});
  const std::string window = windowOf(*app);
  ASSERT_FALSE(window.empty()) << app->err();
  typeAndPress(window, "h");
  ASSERT_TRUE(waitUntil([&] { return filesIn("h").size() == 2; })) << app->err();
  ASSERT_TRUE(askWindowToClose(std::stoul(window)));
  EXPECT_EQ(app->waitExit(), 0) << app->err();
  EXPECT_TRUE(collector_.reports().empty()) << collector_.summaries().size();
}

TEST_F(EndToEnd, WithoutADisplayItReportsTheErrorAndEnds) {
  auto app = launch({}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(app->waitExit(), 0);
  const std::string err = app->err();
  EXPECT_NE(err.find("no display"), std::string::npos) << err;
  const std::vector<Report> reports = collector_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].form.at("t"), "pageview");
  EXPECT_EQ(reports[1].form.at("t"), "event");
  EXPECT_EQ(reports[1].form.at("ec"), "error");
  EXPECT_EQ(reports[1].form.at("el"), "");
  // The toolkit's own words, which standard error repeats.
  const std::string why = reports[1].form.at("ea");
  EXPECT_FALSE(why.empty());
  EXPECT_NE(err.find(why), std::string::npos) << err;
}

}  // namespace
}  // namespace tovrin::test
