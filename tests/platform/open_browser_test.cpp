#include "platform/open_browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tovrin::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stand-ins for xdg-open on a PATH of the test's own.
class OpenBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", bin_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // An xdg-open that writes its arguments, one a line, next to itself.
  void install(fs::perms perms) {
    std::ofstream(viewer()) << "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                               "/bin/mv \"$0.tmp\" \"$0.args\"\n";
    fs::permissions(viewer(), perms);
  }
  fs::path viewer() const { return bin_.path() / "xdg-open"; }
  fs::path record() const { return viewer().string() + ".args"; }
  bool recorded() const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(record())) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // No child of this process is left, running or dead.
  static bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  test::TempDir bin_;
  std::string savedPath_;
};

TEST_F(OpenBrowserTest, StartsTheViewerWithTheAddressAsItsOnlyArgument) {
  install(fs::perms::owner_all);
  // No shell sees the argument: its spaces, quotes and substitutions stay as they are.
  const std::string url = "/home/u/Desktop/tovrin/images/a b'$(touch x);\"c\"";
  ASSERT_TRUE(showFolder(url));
  EXPECT_TRUE(noChildLeft());
  ASSERT_TRUE(recorded());
  EXPECT_EQ(test::readFile(record()), url + "\n");
  EXPECT_FALSE(fs::exists(bin_.path() / "x"));
}

TEST_F(OpenBrowserTest, IsFalseWhenTheViewerCannotBeStarted) {
  struct Case {
    const char* name;
    bool present;
    fs::perms perms;
  };
  for (const Case& c : {Case{"missing", false, fs::perms::none},
                        Case{"not executable", true, fs::perms::owner_read}}) {
    if (c.present) install(c.perms);
    EXPECT_FALSE(showFolder("/tmp")) << c.name;
    EXPECT_TRUE(noChildLeft()) << c.name;
  }
}

TEST_F(OpenBrowserTest, ReportsAFailedExecution) {
  // Found and executable, but no program the system can run.
  std::ofstream(viewer()) << "#!/nonexistent/interpreter\n";
  fs::permissions(viewer(), fs::perms::owner_all);
  EXPECT_FALSE(startDetached({"xdg-open", "/tmp"}));
  EXPECT_TRUE(noChildLeft());
}

}  // namespace
}  // namespace tovrin::platform
