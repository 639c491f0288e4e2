#include "platform/open_browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/viewer.h"

namespace tovrin::platform {
namespace {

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

  fs::path viewer() const { return bin_.path() / "xdg-open"; }
  // No child of this process is left, running or dead.
  static bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  test::TempDir bin_;
  std::string savedPath_;
};

TEST_F(OpenBrowserTest, StartsTheViewerWithTheAddressAsItsOnlyArgument) {
  test::RecordingViewer recording(bin_.path());
  // No shell sees the argument: its spaces, quotes and substitutions stay as they are.
  const std::string url = "/home/u/Desktop/tovrin/images/a b'$(touch x);\"c\"";
  ASSERT_TRUE(showFolder(url));
  EXPECT_TRUE(noChildLeft());
  ASSERT_TRUE(recording.waitForCalls(1));
  EXPECT_EQ(recording.calls().at(0).args, std::vector<std::string>{url});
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
    std::optional<test::RecordingViewer> recording;
    if (c.present) recording.emplace(bin_.path(), c.perms);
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
