// The login of scheduled runs, end to end: tovrin-cli --schedule with --cookie-file keeps it in
// GNOME Keyring (on a private session bus of the test's own, which tovrin-cli inherits), the
// unattended run that the schedule starts sends it to the service, and --schedule off forgets it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "keyring/login_keyring.h"
#include "support/collector.h"
#include "support/fake_service.h"
#include "support/private_keyring.h"
#include "support/process.h"
#include "support/standin_systemctl.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using test::PrivateBus;
using test::PrivateKeyring;

// GoogleTest takes ownership of the environment and sets it up before the first test, so a
// fixture's SetUp can already read PrivateBus::address. The pointer itself is not used again; its
// initializer is what makes the registration happen before main.
const testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new PrivateBus);

// The space, the semicolon and the non-ASCII text matter: the test compares this value whole, once
// as read back from the keyring and once in the Cookie header.
constexpr const char* kLogin = "PHPSESSID=9f8e; 이름=홍길동";
constexpr const char* kNotLoggedIn = "로그인하지 않아 비공개 게시물은 받지 않습니다. \n";

class CliKeyringTest : public ::testing::Test {
 protected:
  // A skip returns from SetUp and the test body does not run, but TearDown still does, with
  // keyring_ null.
  void SetUp() override {
    if (PrivateBus::address.empty()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
    if (!PrivateKeyring::available()) {
      GTEST_SKIP() << "no gnome-keyring-daemon (Debian package gnome-keyring)";
    }
    keyring_ = std::make_unique<PrivateKeyring>(dir_.path() / "keyring");
    ASSERT_TRUE(keyring_->started());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // tovrin-cli reads it. The newline is not part of the login expected back.
    std::ofstream(cookieFile()) << kLogin << "\n";
    service_.setPosts("h", {{"p1"}});
  }
  void TearDown() override { keyring_.reset(); }

  fs::path cookieFile() const { return dir_.path() / "cookie"; }
  fs::path out() const { return dir_.path() / "out"; }
  // The bus address is the test program's own, which tovrin-cli inherits.
  test::ProcessResult cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TOVRIN_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv, {{"HOME", (dir_.path() / "home").string()},
                                   {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                                   {"TOVRIN_SYSTEMCTL", systemctl_.program().string()},
                                   {"TOVRIN_TEST_SERVICE_BASE", service_.base()},
                                   {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()}});
  }
  // The Cookie headers of the service's list requests since the last look.
  std::vector<std::string> sentSince(std::size_t& seen) const {
    // One copy of the list serves both the range and the new count. With seen at 0 and two
    // headers, both are returned and seen becomes 2; the next call starts at the third.
    const std::vector<std::string> all = service_.cookiesFor("h");
    std::vector<std::string> since(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return since;
  }

  test::TempDir dir_;
  // Its initializer uses dir_, which must therefore stay declared above it.
  test::StandInSystemctl systemctl_{dir_.path() / "tools"};  // takes every call
  test::ReportCollector collector_;
  test::FakeService service_;
  std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(CliKeyringTest, AScheduledRunSendsTheLoginKeptForItUntilTheScheduleIsOff) {
  auto scheduled = cli({"--schedule", "daily", "--cookie-file", cookieFile().string(), "h"});
  ASSERT_EQ(scheduled.status, 0) << scheduled.err;
  EXPECT_NE(scheduled.out.find("로그인 정보를 키링에 저장했습니다. \n"), std::string::npos)
      << scheduled.out;
  const auto kept = keyring::readLogin(service_.base());
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(kept.value(), kLogin);

  std::size_t seen = 0;
  // The cookie file is not named here, so the login has to come from what the first command
  // stored.
  auto withLogin = cli({"--unattended", "--output", out().string(), "h"});
  ASSERT_EQ(withLogin.status, 0) << withLogin.err;
  const std::vector<std::string> sent = sentSince(seen);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(sent.empty());
  const std::string header = std::string("cookieinfouser=").append(kLogin);
  for (const std::string& cookie : sent) EXPECT_EQ(cookie, header);
  const std::string saidWith = withLogin.out + withLogin.err;
  EXPECT_EQ(saidWith.find(kNotLoggedIn), std::string::npos) << saidWith;
  EXPECT_EQ(saidWith.find("키링"), std::string::npos) << saidWith;

  auto off = cli({"--schedule", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  // nothingStored tells a forgotten login from a keyring that could not be read.
  EXPECT_EQ(keyring::readLogin(service_.base()).error().failure,
            keyring::KeyringFailure::nothingStored);
  auto without = cli({"--unattended", "--skip-existing", "--output", out().string(), "h"});
  ASSERT_EQ(without.status, 0) << without.err;
  // seen still holds the count from the run before, so its headers with the login are left out.
  const std::vector<std::string> sentAfter = sentSince(seen);
  ASSERT_FALSE(sentAfter.empty());
  // Without a login the cookie's name is still sent, with nothing after the equals sign.
  for (const std::string& cookie : sentAfter) EXPECT_EQ(cookie, "cookieinfouser=");
  EXPECT_NE((without.out + without.err).find(kNotLoggedIn), std::string::npos) << without.err;
}

}  // namespace
}  // namespace tovrin
