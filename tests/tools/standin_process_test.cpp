// The stand-in as the demo and the benchmarks run it: a separate process that prints its
// address, serves, prints usage reports and stops cleanly on a signal.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/model.h"
#include "standin/options.h"
#include "support/process.h"

namespace tovrin::standin {
namespace {

TEST(StandinProgramTest, PrintsItsAddressServesAndStopsCleanlyOnASignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    test::ChildProcess program(
        {STANDIN_PROGRAM, "--home", "proc", "--posts", "40", "--private", "0"});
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
    EXPECT_EQ(program.finish(), 0);
  }
}

// A demo's program is built for the default port; a second stand-in, or one whose port another
// program holds, starts on a free one instead. A port given on the command line is kept to.
TEST(StandinProgramTest, TakesAFreePortWhenTheDefaultOneIsTaken) {
  // Held here for the test's length, unless another program holds it already: taken either way.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  // Connections to an earlier stand-in may linger on the port (TIME_WAIT).
  const int on = 1;
  ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(kDefaultPort));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
    ASSERT_EQ(::listen(holder, 1), 0);
  }

  test::ChildProcess fallback({STANDIN_PROGRAM, "--posts", "40"});
  auto address = fallback.readLine();
  ASSERT_TRUE(address);
  EXPECT_TRUE(std::regex_match(*address, std::regex(R"(http://127\.0\.0\.1:\d+)"))) << *address;
  EXPECT_NE(*address, "http://127.0.0.1:" + std::to_string(kDefaultPort));
  fallback.signal(SIGTERM);
  EXPECT_EQ(fallback.finish(), 0);

  test::ChildProcess kept(
      {STANDIN_PROGRAM, "--posts", "40", "--port", std::to_string(kDefaultPort)});
  EXPECT_EQ(kept.finish(), 1);
  ::close(holder);
}

TEST(StandinProgramTest, RefusesABadCommandLine) {
  test::ChildProcess program({STANDIN_PROGRAM, "--posts", "3", "--videos", "4"});
  EXPECT_EQ(program.finish(), 2);
}

}  // namespace
}  // namespace tovrin::standin
