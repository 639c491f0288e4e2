// The stand-in as the demo and the benchmarks run it: a separate process that prints its
// address, serves, prints usage reports and stops cleanly on a signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/model.h"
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

TEST(StandinProgramTest, RefusesABadCommandLine) {
  test::ChildProcess program({STANDIN_PROGRAM, "--posts", "3", "--videos", "4"});
  EXPECT_EQ(program.finish(), 2);
}

}  // namespace
}  // namespace tovrin::standin
