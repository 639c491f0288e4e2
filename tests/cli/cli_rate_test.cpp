// How tovrin-cli paces its requests: the rate asked for, as the service counts it, and what it
// does when the service asks it to slow down or to wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/collector.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One request as the service saw it: when it came and what it asked for.
struct Seen {
  Clock::time_point at;
  std::string path;
};

// A home of `photos` photo posts, "p00" on, on one page; the service records every request it
// gets. The photo named `refused` is answered 429 with `retryAfter` (the first time only, unless
// `refuseAlways`), and every photo takes `serviceTime` to answer, as a busy service's would.
class CliRateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server_.routes();
    r.Get("/home/h/posts", [this](const httplib::Request& req, httplib::Response& res) {
      record(req.path + (req.has_param("lastid") ? "?next" : ""));
      if (req.has_param("lastid")) return res.set_content(R"({"postList":[]})", "application/json");
      std::string list;
      for (int i = 0; i < photos_; ++i) {
        list += std::string(list.empty() ? "" : ",") + R"({"identity":")" + name(i) +
                R"(","homeId":"h","createdDate":0,"summaryModel":{"type":"summary",)" +
                R"("media_type":"image","image":")" + server_.base() + "/m/" + name(i) +
                R"(.jpg"}})";
      }
      res.set_content(R"({"lastdate":1,"postList":[)" + list + "]}", "application/json");
    });
    r.Get(R"(/m/(.+)\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string photo = req.matches[1];
      const bool first = record(photo);
      if (serviceTime_ > 0ms) std::this_thread::sleep_for(serviceTime_);
      if (photo == refused_ && (first || refuseAlways_)) {
        res.status = 429;
        res.set_header("Retry-After", retryAfter_);
        return res.set_content("slow down", "text/plain");
      }
      res.set_content("bytes of " + photo, "image/jpeg");
    });
    server_.start();
  }

  static std::string name(int i) { return (i < 10 ? "p0" : "p") + std::to_string(i); }

  // Whether it is the first request for `path`.
  bool record(const std::string& path) {
    std::lock_guard lock(mutex_);
    const bool first =
        std::none_of(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.path == path; });
    seen_.push_back({Clock::now(), path});
    return first;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // When the refused photo was answered, as the service saw it.
  Clock::time_point refusedAt() {
    for (const Seen& s : seen()) {
      if (s.path == refused_) return s.at;
    }
    ADD_FAILURE() << "the refused photo was never asked for";
    return {};
  }
  // The requests that came in (from, until).
  std::vector<std::string> seenBetween(Clock::time_point from, Clock::time_point until) {
    std::vector<std::string> paths;
    for (const Seen& s : seen()) {
      if (s.at > from && s.at < until) paths.push_back(s.path);
    }
    return paths;
  }

  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), TOVRIN_CLI);
    args.push_back("h");
    return test::runProcess(args,
                            {{"HOME", home_.path().string()},
                             {"TZ", "UTC"},
                             {"TOVRIN_TEST_SERVICE_BASE", server_.base()},
                             {"TOVRIN_TEST_ANALYTICS_ENDPOINT", collector_.endpoint()},
                             {"TOVRIN_TEST_RETRY_BASE_MS", "1"},
                             {"DO_NOT_TRACK", ""}},
                            "", std::chrono::seconds(90));
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  test::TempDir home_;
  test::ReportCollector collector_;
  int photos_ = 0;
  std::string refused_;
  std::string retryAfter_;
  bool refuseAlways_ = false;
  std::chrono::milliseconds serviceTime_{0};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  test::TestServer server_;  // last: stops first
};

// Fifty photos at five requests a second: about ten seconds, counted by the service second by
// second from its first request.
TEST_F(CliRateTest, TheServiceCountsTheRateAskedFor) {
  photos_ = 50;
  const auto r = cli({"--rate", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 52u);  // two list pages and every photo
  std::map<long, int> perSecond;
  for (const Seen& s : requests) {
    ++perSecond[static_cast<long>((s.at - requests.front().at) / 1s)];
  }
  const long whole = static_cast<long>((requests.back().at - requests.front().at) / 1s);
  ASSERT_GE(whole, 8);
  for (long second = 0; second < whole; ++second) {
    EXPECT_GE(perSecond[second], 4) << "second " << second;
    EXPECT_LE(perSecond[second], 6) << "second " << second;
  }
  const double rate =
      static_cast<double>(requests.size() - 1) /
      std::chrono::duration<double>(requests.back().at - requests.front().at).count();
  EXPECT_NEAR(rate, 5, 1);
}

// The run's first refusal holds every slot for its Retry-After, with or without retries: no
// request reaches the service in that time but the ones already under way when the refusal was
// heard. The run then goes on, slower, and says once why it waited.
TEST_F(CliRateTest, ARefusalHoldsEverySlotForItsWait) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::size_t refusedAsked;  // how often the refused photo was asked for
  } cases[] = {
      {"without retries the refused photo is not saved", {}, 3, 1},
      {"with retries it is saved after the wait", {"--retries", "1"}, 0, 2},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
    }
    // Ten at a time, a tenth of a second each: without the hold, the service would hear from the
    // run for half a second after the refusal.
    photos_ = 50;
    refused_ = "p03";
    retryAfter_ = "2";
    serviceTime_ = 100ms;
    auto args = c.args;
    args.push_back("--output");
    args.push_back((home_.path() / c.name).string());
    const auto r = cli(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(count(r.err, "서비스가 요청을 줄여 달라고 합니다: 2초 기다립니다 \n"), 1u)
        << c.name << "\n"
        << r.err;
    const auto at = refusedAt();
    // What was under way has reached the service within moments of the refusal.
    EXPECT_EQ(seenBetween(at + 300ms, at + 2s), std::vector<std::string>{}) << c.name;
    const auto after = seenBetween(at + 2s, Clock::time_point::max());
    EXPECT_FALSE(after.empty()) << c.name;
    std::size_t refusedAsked = 0;
    std::set<std::string> photos;
    for (const Seen& s : seen()) {
      refusedAsked += s.path == refused_;
      if (s.path.starts_with("p")) photos.insert(s.path);
    }
    EXPECT_EQ(photos.size(), 50u) << c.name;
    EXPECT_EQ(refusedAsked, c.refusedAsked) << c.name;
  }
}

// "YYYY-MM-DD HH:MM" in UTC (the program's TZ here).
std::string minuteOf(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

// A Retry-After longer than a run waits ends the run's requests: the posts not tried count as not
// saved. The home's catalogue keeps the time, and the next run asks the service nothing.
TEST_F(CliRateTest, AWaitLongerThanARunGivesStopsThisRunAndTheNext) {
  photos_ = 60;
  refused_ = "p03";
  retryAfter_ = "3600";
  refuseAlways_ = true;
  serviceTime_ = 20ms;
  const auto before = std::chrono::system_clock::now();
  const auto first = cli({"--retries", "2"});
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(first.status, 3) << first.err;
  std::set<std::string> named;  // the minutes the line may name
  for (auto at = before; at <= after + 1min; at += 1min) named.insert(minuteOf(at + 1h));
  auto namesTheTime = [&](const std::string& err) {
    return std::any_of(named.begin(), named.end(), [&](const std::string& minute) {
      return err.find("서비스가 " + minute +
                      "까지 기다려 달라고 했습니다. 그때까지 받지 않습니다. \n") !=
             std::string::npos;
    });
  };
  EXPECT_TRUE(namesTheTime(first.err)) << first.err;
  // The posts never tried are one line, after the summary.
  EXPECT_NE(first.err.find("시도하지 못한 게시물 "), std::string::npos) << first.err;
  const auto at = refusedAt();
  EXPECT_EQ(seenBetween(at + 300ms, Clock::time_point::max()), std::vector<std::string>{});
  const std::size_t asked = seen().size();
  EXPECT_LT(asked, 2u + 60u);

  const auto second = cli({});
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_TRUE(namesTheTime(second.err)) << second.err;
  EXPECT_EQ(seen().size(), asked);  // not even the list
  EXPECT_EQ(second.err.find("다운로드를 시작합니다"), std::string::npos) << second.err;
}

// Without --rate and without a refusal the run sends what it always has: the list, the page
// after it, and each photo once.
TEST_F(CliRateTest, TheDefaultRunSendsTheSameRequests) {
  photos_ = 25;
  const auto r = cli({});
  ASSERT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> paths;
  for (const Seen& s : seen()) paths.insert(s.path);
  std::multiset<std::string> expected{"/home/h/posts", "/home/h/posts?next"};
  for (int i = 0; i < 25; ++i) expected.insert(name(i));
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(r.err.find("서비스가"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tovrin
