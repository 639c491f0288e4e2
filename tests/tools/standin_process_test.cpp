// The stand-in as the demo and the benchmarks run it: a separate process that prints its
// address, serves, prints usage reports and stops cleanly on a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/model.h"

namespace tovrin::standin {
namespace {

class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), STANDIN_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line of its standard output; nothing at its end or after the deadline.
  std::optional<std::string> readLine() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (ended_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) ended_ = true;
      if (n > 0) buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // Its exit code; -1 when it did not exit normally or its output was still open at the
  // deadline. Its output ends only when it exits, so the wait after that is a short one.
  int exitCode() {
    while (readLine()) {
    }
    int status = 0;
    if (!ended_) ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

TEST(StandinProgramTest, PrintsItsAddressServesAndStopsCleanlyOnASignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    Program program({"--home", "proc", "--posts", "40", "--private", "0"});
    auto address = program.readLine();
    ASSERT_TRUE(address);
    ASSERT_TRUE(std::regex_match(*address, std::regex(R"(http://127\.0\.0\.1:\d+)"))) << *address;

    http::Client client;
    http::Request page;
    page.url = *address + "/home/proc/posts?listsize=30&homeId=proc";
    auto res = client.get(page);
    ASSERT_TRUE(res) << res.error().message;
    auto posts = decodePostsResponse(res->body);
    ASSERT_TRUE(posts);
    EXPECT_EQ(posts->posts.size(), 30u);
    EXPECT_EQ(posts->totalCount, 40);

    http::Request report;
    report.method = "POST";
    report.url = *address + "/collect";
    report.body = "ea=complete&ec=download&el=";
    ASSERT_TRUE(client.get(report));
    EXPECT_EQ(program.readLine(), "collect ea=complete&ec=download&el=");

    program.signal(sig);
    EXPECT_EQ(program.exitCode(), 0);
  }
}

TEST(StandinProgramTest, RefusesABadCommandLine) {
  Program program({"--posts", "3", "--videos", "4"});
  EXPECT_EQ(program.exitCode(), 2);
}

}  // namespace
}  // namespace tovrin::standin
