/*
 * Checks that a second start hands its link, or a bare request to come forward, to the instance
 * already serving a folder, and that other users can neither send to that instance nor pose as it.
 * Some tests run the helper program as separate processes and read its output lines; others start
 * InstanceServer inside the test process and reach it through forwardToRunningInstance or a raw
 * Unix socket, with Received collecting what the callback delivers. A parameterised suite prepares
 * runtime folders in different states and checks which of them channelFolder accepts. The tests
 * work in temporary folders of their own, so they share no socket.
 */
#include "link/instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tovrin::link {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The helper program of these tests (instance_helper.cpp), as a separate process. Its input
// stays open: closing it ends a serving helper.
class Helper : public test::ChildProcess {
 public:
  // Runs as user `uid` when given (only root can do that), from a copy at `program` which that
  // user can reach.
  explicit Helper(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt,
                  std::string program = LINKS_HELPER)
      : ChildProcess(withProgram(std::move(args), std::move(program)),
                     {{}, "", /*keepInputOpen=*/true, uid}) {}
  // Ends and reaps the helper even when a failed ASSERT leaves the test early. After an explicit
  // wait() this is a second call, so closeInput and finish have to bear being repeated.
  ~Helper() { wait(); }

  // Closes its input (which ends a serving helper) and returns its exit code; -1 when it had to
  // be killed at the deadline.
  int wait() {
    // The input must close first: a serving helper reads it until end of file, and finish would
    // otherwise run into its deadline.
    closeInput();
    return finish();
  }

 private:
  static std::vector<std::string> withProgram(std::vector<std::string> args, std::string program) {
    args.insert(args.begin(), std::move(program));
    return args;
  }
};

// Links that reached a server, in order of arrival.
struct Received {
  std::mutex mutex;
  std::vector<std::string> urls;

  InstanceServer::Callback callback() {
    // Captures `this`, so the Received must outlive the server. The tests declare it before the
    // server, which makes it the later of the two to be destroyed.
    return [this](std::string url) {
      std::lock_guard lock(mutex);
      urls.push_back(std::move(url));
    };
  }
  std::vector<std::string> list() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

sockaddr_un addressOf(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies one byte less than the array holds; the zeroed last byte then ends the string even when
  // a long path is cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// The caller owns the returned descriptor and closes it; on -1 nothing is left open.
int connectTo(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = addressOf(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes as one message and tells whether the server took them.
bool sendRaw(const fs::path& socket, const std::string& bytes) {
  int fd = connectTo(socket);
  if (fd < 0) return false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection the
    // server has already closed into an error instead of a SIGPIPE that would kill the test
    // process.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  // Shutting down the write side marks the end of the message, which is all an empty one consists
  // of, and still lets the answer in. One byte back means taken; end of stream (0) or an error
  // (-1) counts as refused.
  char answer = 0;
  bool taken = ::recv(fd, &answer, 1, 0) == 1;
  ::close(fd);
  return taken;
}

std::optional<uid_t> nobody() {
  passwd* pw = ::getpwnam("nobody");
  if (!pw) return std::nullopt;
  return pw->pw_uid;
}

// lstat looks at the path itself and not at a symlink's target. The mask drops the file type, so a
// socket with mode 0140600 gives 0600; a missing path gives 0, as `st` starts zeroed.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(linksInstance, SecondLaunchHandsItsLinkToTheFirst) {
  TempDir dir;
  Helper first({"launch", dir.path(), "tovrin:one:h1"});
  // Waiting for this line matters: a second helper started earlier could become the server itself.
  ASSERT_EQ(first.readLine(), "serving");
  EXPECT_EQ(first.readLine(), "got tovrin:one:h1");
  EXPECT_EQ(modeOf(dir.path() / "tovrin.sock"), 0600u);

  Helper second({"launch", dir.path(), "tovrin:SECRET:h2"});
  EXPECT_EQ(second.wait(), 0);
  // The forwarder prints neither "serving" nor the link, which shows up in the first helper's
  // output alone.
  EXPECT_EQ(second.unread(), "");
  EXPECT_EQ(first.readLine(), "got tovrin:SECRET:h2");
  EXPECT_EQ(first.wait(), 0);

  // The first took its socket away and let go of the lock: the next launch serves.
  EXPECT_FALSE(fs::exists(dir.path() / "tovrin.sock"));
  Helper third({"launch", dir.path()});
  EXPECT_EQ(third.readLine(), "serving");
}

// A second start of a desktop program brings the first one forward instead of opening another
// window.
TEST(linksInstance, SecondLaunchWithoutALinkAsksTheFirstToComeForward) {
  TempDir dir;
  Helper first({"launch", dir.path()});
  ASSERT_EQ(first.readLine(), "serving");

  Helper second({"launch", dir.path()});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.unread(), "");
  EXPECT_EQ(first.readLine(), "raise");
  Helper third({"launch", dir.path(), "tovrin:c:h"});
  EXPECT_EQ(third.wait(), 0);
  EXPECT_EQ(first.readLine(), "got tovrin:c:h");
  EXPECT_EQ(first.wait(), 0);
  // Nothing is left over, so neither request was delivered twice.
  EXPECT_EQ(first.unread(), "");
}

// Two starts at the same moment, as when the desktop opens two links at once: exactly one
// serves, the other hands its link over, and each link arrives once.
TEST(linksInstance, TwoStartsAtTheSameMomentMakeOneInstance) {
  // Which start wins depends on scheduling, so a single passing round would show little.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string barrier = dir.path() / "barrier";
    std::ofstream(barrier).close();
    // An flock lock lasts until the last copy of its descriptor is closed. O_CLOEXEC keeps the
    // helpers from inheriting one, which would leave the barrier shut after the test closes its
    // own.
    int held = ::open(barrier.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Taken before the helpers start. They ask for a shared lock, so once this exclusive one goes,
    // both can pass without waiting for each other.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::vector<std::string> links{"tovrin:A:h1", "tovrin:B:h2"};
    std::vector<std::unique_ptr<Helper>> starts;
    for (const std::string& link : links) {
      starts.push_back(std::make_unique<Helper>(
          std::vector<std::string>{"launch-after", dir.path(), barrier, link}));
    }
    for (auto& start : starts) EXPECT_EQ(start->readLine(), "ready");
    // Both wait on the barrier: let them go together.
    ::close(held);

    auto serves = [](Helper& h) { return h.out().find("serving\n") != std::string::npos; };
    // A start has settled when it serves or has exited; the zero timeout makes waitExit a mere
    // poll. Both must settle before they are compared, or a slow start would look like one that
    // does not serve.
    auto settled = [&](Helper& h) { return serves(h) || h.waitExit(std::chrono::seconds(0)); };
    ASSERT_TRUE(test::waitUntil([&] { return settled(*starts[0]) && settled(*starts[1]); }))
        << starts[0]->err() << starts[1]->err();
    // Comparing the two flags catches both wrong results: two servers, and none.
    ASSERT_NE(serves(*starts[0]), serves(*starts[1]))
        << "exactly one serves: " << starts[0]->err() << starts[1]->err();
    Helper& server = serves(*starts[0]) ? *starts[0] : *starts[1];
    Helper& forwarder = serves(*starts[0]) ? *starts[1] : *starts[0];
    EXPECT_EQ(forwarder.wait(), 0) << forwarder.err();
    EXPECT_EQ(forwarder.unread(), "");

    auto gotBoth = [&](const std::string& out) {
      return std::all_of(links.begin(), links.end(), [&](const std::string& link) {
        return out.find("got " + link + "\n") != std::string::npos;
      });
    };
    // Comes before server.wait(), which closes the input: the server could otherwise stop before
    // it has printed the forwarded link.
    EXPECT_TRUE(server.waitOut(gotBoth, std::chrono::seconds(20))) << server.out();
    EXPECT_EQ(server.wait(), 0) << server.err();
    std::vector<std::string> lines;
    for (std::optional<std::string> line; (line = server.readLine());) lines.push_back(*line);
    // The server prints its own link first, and which one that is varies by round, so the order is
    // removed. A link that came twice would still show as an extra line.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"got tovrin:A:h1", "got tovrin:B:h2", "serving"}));
  }
}

TEST(linksInstance, StaleSocketIsReplaced) {
  TempDir dir;
  fs::path socket = dir.path() / "tovrin.sock";
  {
    // What an instance that crashed leaves behind: the socket file, with nobody listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = addressOf(socket);
    // bind creates the file and close does not remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The file exists but a connect finds no listener, which must count as no running instance.
  EXPECT_FALSE(forwardToRunningInstance(dir.path(), "tovrin:a:b"));

  Received received;
  auto server = InstanceServer::start(dir.path(), received.callback());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(modeOf(socket), 0600u);
  EXPECT_TRUE(forwardToRunningInstance(dir.path(), "tovrin:a:b"));
  // Read without waiting, so this relies on the callback having run by the time
  // forwardToRunningInstance returns true.
  EXPECT_EQ(received.list(), std::vector<std::string>{"tovrin:a:b"});
}

TEST(linksInstance, OnlyOneServes) {
  TempDir dir;
  Received received;
  auto first = InstanceServer::start(dir.path(), received.callback());
  ASSERT_TRUE(first) << first.error().message;
  // Both servers are in one process, so the exclusion has to hold there too; fcntl's per-process
  // record locks, for example, would not give that.
  auto second = InstanceServer::start(dir.path(), received.callback());
  EXPECT_FALSE(second);

  // Destroys the server while `first` itself stays in scope; the third start depends on the folder
  // being released here.
  first.value().reset();
  EXPECT_FALSE(fs::exists(dir.path() / "tovrin.sock"));
  auto third = InstanceServer::start(dir.path(), received.callback());
  EXPECT_TRUE(third);
}

TEST(linksInstance, RefusesWhatIsNotALink) {
  TempDir dir;
  Received received;
  auto server = InstanceServer::start(dir.path(), received.callback());
  ASSERT_TRUE(server) << server.error().message;
  fs::path socket = dir.path() / "tovrin.sock";

  // "tovrin:" takes 7 bytes, so this link is exactly kMaxLinkBytes long, and one more "c" is the
  // smallest excess.
  const std::string longest = "tovrin:" + std::string(kMaxLinkBytes - 7, 'c');
  // The NUL case passes its length, 12, because a plain literal would stop at the NUL: 7 bytes of
  // prefix, then a, NUL, b, colon and h. The last row shows that the server still takes links
  // after the refusals.
  struct {
    const char* name;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"longest", longest, true},
      {"one byte over", longest + "c", false},
      {"far over", "tovrin:" + std::string(1 << 20, 'c'), false},
      {"NUL inside", std::string("tovrin:a\0b:h", 12), false},
      {"other scheme", "https://example.invalid/", false},
      {"empty: bring the window forward", "", true},
      {"after the refusals", "tovrin:a:h", true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(sendRaw(socket, c.bytes), c.taken) << c.name;
    if (c.taken) expected.push_back(c.bytes);
  }
  // Compares order and count as well, so a refused message that still reached the callback would
  // show. The empty message is delivered as an empty string.
  EXPECT_EQ(received.list(), expected);
}

// A client that connects and says nothing must not keep the server from stopping.
TEST(linksInstance, StopsWithASilentClient) {
  TempDir dir;
  Received received;
  auto server = InstanceServer::start(dir.path(), received.callback());
  ASSERT_TRUE(server) << server.error().message;
  int silent = connectTo(dir.path() / "tovrin.sock");
  ASSERT_GE(silent, 0);
  // The client is still connected here and is closed only afterwards. A server that waited for it
  // to finish would hang the test on this line.
  server.value().reset();
  ::close(silent);
  EXPECT_TRUE(received.list().empty());
}

TEST(linksInstance, AnotherUserCanNeitherSendNorReceive) {
  std::optional<uid_t> other = nobody();
  if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and a user 'nobody' to act as";
  TempDir dir;
  // 0711 lets the other user pass through the folder to the socket and the helper, so the refusal
  // below cannot come from the folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  Received received;
  auto server = InstanceServer::start(dir.path(), received.callback());
  ASSERT_TRUE(server) << server.error().message;
  fs::path socket = dir.path() / "tovrin.sock";
  const std::string helper = dir.path() / "helper";
  fs::copy_file(LINKS_HELPER, helper);
  ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);

  // The socket's mode keeps the other user out...
  EXPECT_EQ(Helper({"forward", dir.path(), "tovrin:EVIL:h"}, *other, helper).wait(), 1);
  // ...and were it open, the peer check would.
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  EXPECT_EQ(Helper({"forward", dir.path(), "tovrin:EVIL:h"}, *other, helper).wait(), 1);
  // Our own link still gets through the same socket, so the server is alive and the list shows
  // that neither foreign link arrived.
  EXPECT_TRUE(forwardToRunningInstance(dir.path(), "tovrin:mine:h"));
  EXPECT_EQ(received.list(), std::vector<std::string>{"tovrin:mine:h"});

  // A server of another user never gets our link.
  fs::path theirs = dir.path() / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  // Makes the other user the owner, so their helper can create its socket inside; a group of -1
  // leaves the group as it is.
  ASSERT_EQ(::chown(theirs.c_str(), *other, static_cast<gid_t>(-1)), 0);
  Helper stranger({"launch", theirs}, *other, helper);
  ASSERT_EQ(stranger.readLine(), "serving");
  // The test runs as root, which file modes do not stop from connecting, so the refusal has to
  // come from checking who is at the other end.
  EXPECT_FALSE(forwardToRunningInstance(theirs, "tovrin:SECRET:h"));
  EXPECT_EQ(stranger.wait(), 0);
  EXPECT_EQ(stranger.unread(), "");
}

// `setup` runs inside the test body, because the temporary root does not exist yet when the cases
// are listed. `fallback` is looked at only when `ok` is true.
struct FolderCase {
  const char* name;
  // Prepares the case in `root`; returns the runtime folder to pass, or "" for none.
  std::function<std::string(const fs::path& root)> setup;
  bool ok;
  bool fallback;  // the result is root/tovrin-<uid>
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class linksChannelFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(linksChannelFolder, IsPrivateToTheUser) {
  const FolderCase& c = GetParam();
  TempDir root;
  std::string runtime = c.setup(root.path());
  // An empty string from setup stands for an unset runtime folder and is passed as null.
  auto folder = channelFolder(runtime.empty() ? nullptr : runtime.c_str(), root.path());
  ASSERT_EQ(folder.ok(), c.ok) << (folder ? folder.value().string() : folder.error().message);
  if (!c.ok) return;
  fs::path fallback = root.path() / ("tovrin-" + std::to_string(::geteuid()));
  EXPECT_EQ(folder.value(), c.fallback ? fallback : fs::path(runtime));
  EXPECT_EQ(modeOf(folder.value()), 0700u);
}

// create_directories follows the umask, so the explicit chmod is what gives exact bits: under
// umask 022 a mode of 0770 would otherwise lose its group write bit.
fs::path makeDir(const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  ::chmod(p.c_str(), mode);
  return p;
}

std::string fallbackName() {
  return "tovrin-" + std::to_string(::geteuid());
}

// The two flags in each case are `ok` and `fallback`. A relative runtime folder such as "run" is
// no error: the fallback under the root is used instead. The case names become part of the test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    linksInstance, linksChannelFolder,
    testing::Values(FolderCase{"RuntimeDir",
                               [](const fs::path& r) { return makeDir(r / "run", 0700).string(); },
                               true, false},
                    FolderCase{"RuntimeDirOpenToGroup",
                               [](const fs::path& r) { return makeDir(r / "run", 0770).string(); },
                               false, false},
                    FolderCase{"RuntimeDirSymlink",
                               [](const fs::path& r) {
                                 // The target is a private 0700 folder, so the symlink is the only
                                 // reason left to refuse it.
                                 fs::create_directory_symlink(makeDir(r / "real", 0700), r / "run");
                                 return (r / "run").string();
                               },
                               false, false},
                    FolderCase{"RelativeRuntimeDirIgnored",
                               [](const fs::path&) { return std::string("run"); }, true, true},
                    FolderCase{"NoRuntimeDirMakesPrivateFolder",
                               [](const fs::path&) { return std::string(); }, true, true},
                    FolderCase{"ExistingPrivateFolder",
                               [](const fs::path& r) {
                                 makeDir(r / fallbackName(), 0700);
                                 return std::string();
                               },
                               true, true},
                    FolderCase{"ExistingFolderOpenToOthers",
                               [](const fs::path& r) {
                                 // An existing folder with mode 0755 must be refused, not quietly
                                 // tightened to 0700 and used.
                                 makeDir(r / fallbackName(), 0755);
                                 return std::string();
                               },
                               false, false},
                    FolderCase{"FolderIsASymlink",
                               [](const fs::path& r) {
                                 fs::create_directory_symlink(makeDir(r / "elsewhere", 0700),
                                                              r / fallbackName());
                                 return std::string();
                               },
                               false, false},
                    FolderCase{"FolderIsAFile",
                               [](const fs::path& r) {
                                 // A plain file holds the fallback's name, so no folder can be
                                 // created there.
                                 std::FILE* f = std::fopen((r / fallbackName()).c_str(), "w");
                                 if (f) std::fclose(f);
                                 return std::string();
                               },
                               false, false}),
    [](const testing::TestParamInfo<FolderCase>& p) { return p.param.name; });

TEST(linksInstance, FolderOfAnotherUserRefused) {
  std::optional<uid_t> other = nobody();
  if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and a user 'nobody' to own it";
  TempDir root;
  // The mode is already the accepted 0700, so only the change of owner below can cause the
  // refusal. As root the name is "tovrin-0".
  fs::path folder = makeDir(root.path() / fallbackName(), 0700);
  ASSERT_EQ(::chown(folder.c_str(), *other, static_cast<gid_t>(-1)), 0);
  // Tries the same folder both ways, first as the fallback found under the root and then as the
  // runtime folder passed in.
  EXPECT_FALSE(channelFolder(nullptr, root.path()));
  EXPECT_FALSE(channelFolder(folder.c_str(), root.path()));
}

}  // namespace
}  // namespace tovrin::link
