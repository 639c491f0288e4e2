#include "messages/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/sample_post.h"

namespace tovrin::messages {
namespace {

// What one event showed: its log lines, and its diagnostics piece by piece with their kinds.
struct Shown : LineSink {
  void logLine(std::string line) override { log.push_back(std::move(line)); }
  void diagnostic(std::string_view text, Diagnostic kind) override {
    diag.emplace_back(text);
    kinds.push_back(kind);
  }
  std::vector<std::string> log;
  std::vector<std::string> diag;
  std::vector<Diagnostic> kinds;
};

Shown show(const job::Event& event) {
  Shown shown;
  render(event, shown);
  return shown;
}

Post post(std::string id, std::string type, std::string mediaType, std::string image = "") {
  return test::samplePost(std::move(id), std::move(type), std::move(mediaType), std::move(image));
}

// The JSON line of a post of post(): written out, so that the encoder is not its own judge.
std::string jsonLine(const std::string& id, const std::string& type, const std::string& mediaType,
                     const std::string& image = "") {
  return R"({"identity":")" + id + R"(","homeId":"h","postAuth":"","title":"t\u003c)" + id +
         R"(\u003e","summaryModel":{"image":")" + image + R"(","media_type":")" + mediaType +
         R"(","type":")" + type +
         R"(","site_name":"","url":"","video_id":"","video_tm":""},"createdDate":1561971903000})"
         "\n";
}

TEST(Messages, AListedPageShowsEveryPostsLineAndTheMediaBeingGathered) {
  Shown shown =
      show(job::PageListed{{post("a1", "summary", "image", "http://m/a.jpg"),
                            post("a2", "summary", "text"), post("a3", "media", "video/nate")}});
  EXPECT_EQ(shown.diag,
            std::vector<std::string>{jsonLine("a1", "summary", "image", "http://m/a.jpg") +
                                     jsonLine("a2", "summary", "text") +
                                     jsonLine("a3", "media", "video/nate")});
  EXPECT_EQ(shown.kinds, std::vector<Diagnostic>{Diagnostic::listing});
  EXPECT_EQ(shown.log, (std::vector<std::string>{"[a1] summary - image - 데이터 수집중 \n",
                                                 "[a3] media - video/nate - 데이터 수집중 \n"}));
}

// A page's lines can be several times as long as the page: they go out in pieces of whole lines.
TEST(Messages, ALargePageGoesOutInPiecesOfWholeLines) {
  std::vector<Post> posts;
  for (int i = 0; i < 2000; ++i) posts.push_back(post("p" + std::to_string(i), "summary", "text"));
  posts.back().title = std::string(200000, '<');
  Shown shown = show(job::PageListed{posts});
  ASSERT_GT(shown.diag.size(), 2u);
  std::string all;
  for (const std::string& piece : shown.diag) {
    EXPECT_TRUE(piece.ends_with("\n"));
    all += piece;
  }
  std::string expected;
  for (const auto& p : posts) expected += encodePost(p) + "\n";
  EXPECT_EQ(all, expected);
  // Every piece but the one holding the huge line stays near 64 KiB.
  for (std::size_t i = 0; i + 1 < shown.diag.size(); ++i) EXPECT_LT(shown.diag[i].size(), 70000u);
  EXPECT_TRUE(shown.log.empty());
}

TEST(Messages, EachEventsLines) {
  using Lines = std::vector<std::string>;
  using Kinds = std::vector<Diagnostic>;
  job::RunSummary summary;
  summary.saved = 7;
  summary.skipped = 1;
  summary.failed = 2;
  struct Case {
    const char* name;
    job::Event event;
    Lines log;
    Lines diag;
    Kinds kinds = {};
  } cases[] = {
      {"list complete", job::ListComplete{3}, {"다운로드를 시작합니다.. 총 3 posts \n"}, {}},
      {"a retry's wait, rounded up",
       job::RetryWaiting{"p7", MediaKind::video, 2, std::chrono::milliseconds(1500)},
       {"[p7] - 2초 후 다시 시도 (2번째) \n"},
       {}},
      {"first page refused",
       job::ListCutShort{403, true, "jeju"},
       {"게시물 목록을 받을 수 없습니다 (HTTP 403) \n"},
       {}},
      {"an unknown home",
       job::ListCutShort{404, true, "jeju"},
       {"홈을 찾을 수 없습니다: jeju \n"},
       {}},
      {"a later page not found",
       job::ListCutShort{404, false, "jeju"},
       {"게시물 목록이 중간에 끊겼습니다 (HTTP 404) \n"},
       {}},
      {"a later page failed",
       job::ListCutShort{503, false},
       {"게시물 목록이 중간에 끊겼습니다 (HTTP 503) \n"},
       {}},
      {"a later page that could not be read",
       job::ListCutShort{0, false, "jeju", Error{ErrorKind::badAnswer, "not an object"}},
       {"게시물 목록이 중간에 끊겼습니다 (응답을 해석할 수 없습니다: not an object) \n"},
       {}},
      {"the list reached its bound",
       job::ListTooLong{100000},
       {"게시물 목록이 너무 깁니다 (게시물 100000개에서 멈춤) \n"},
       {}},
      {"post started", job::PostStarted{"p1"}, {"[p1] - 다운로드 시작 \n"}, {}},
      {"transfer started",
       job::TransferStarted{"p1", MediaKind::video},
       {},
       {"download... p1 \n"},
       {Diagnostic::transfer}},
      {"a transfer of service text is escaped on standard output",
       job::TransferStarted{"p\x1b[2J", MediaKind::photo},
       {},
       {"download... p\\x1b[2J \n"},
       {Diagnostic::transfer}},
      {"photo failed",
       job::MediaFinished{"p1", MediaKind::photo, Error{ErrorKind::network, "GET u: cut\x07"}},
       {"[p1] - 손상된 파일 ㅠ_ㅠ \n"},
       {"GET u: cut\\x07\n"},
       {Diagnostic::error}},
      {"video failed",
       job::MediaFinished{"p1", MediaKind::video, Error{ErrorKind::badAnswer, "no address"}},
       {"[p1] - 손상된 파일  ㅠ_ㅠ \n"},
       {"no address\n"},
       {Diagnostic::error}},
      // A refused medium keeps the post's lines as they are; the summary counts it.
      {"refused", job::MediaFinished{"p1", MediaKind::photo, Refused{500}}, {}, {}},
      {"saved", job::MediaFinished{"p1", MediaKind::photo, SavedFile{"/f/p1.png", 9}}, {}, {}},
      {"skipped", job::MediaFinished{"p1", MediaKind::photo, Skipped{SkipReason::flash}}, {}, {}},
      {"post finished", job::PostFinished{"p1", {}}, {"[p1] - 다운로드 완료 \n"}, {}},
      {"bytes", job::BytesReceived{"p1", MediaKind::photo, 10}, {}, {}},
      {"disk full",
       job::WritesStopped{ErrorKind::diskFull, "write x: No space left on device"},
       {"디스크 공간이 부족하여 다운로드를 멈춥니다. \n"},
       {}},
      {"unwritable folder",
       job::WritesStopped{ErrorKind::unwritable, "open x: Read-only file system"},
       {"폴더에 쓸 수 없어 다운로드를 멈춥니다. (open x: Read-only file system) \n"},
       {}},
      {"run finished",
       job::RunFinished{summary},
       {"다운로드가 완료되었습니다. \n", "저장 7, 건너뜀 1, 실패 2 \n"},
       {}},
      {"list unreachable",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::network, "GET u: refused"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "연결할 수 없습니다 (GET u: refused) \n"},
       {}},
      {"list timed out",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::timeout, "GET u: timed out"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n",
        "응답 시간이 초과되었습니다 (GET u: timed out) \n"},
       {}},
      {"list unreadable",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::badAnswer, "not JSON"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "응답을 해석할 수 없습니다 (not JSON) \n"},
       {}},
      {"folder not made",
       job::RunFailed{job::RunStep::folder, Error{ErrorKind::disk, "mkdir /x: Permission denied"}},
       {"폴더를 만들 수 없습니다: mkdir /x: Permission denied \n"},
       {}},
      {"stopped", job::RunStopped{}, {}, {}},
      {"the service asks the run to slow down",
       job::SlowDownAsked{std::chrono::milliseconds(2000)},
       {"서비스가 요청을 줄여 달라고 합니다: 2초 기다립니다 \n"},
       {}},
      {"its wait rounded up",
       job::SlowDownAsked{std::chrono::milliseconds(1001)},
       {"서비스가 요청을 줄여 달라고 합니다: 2초 기다립니다 \n"},
       {}},
  };
  for (const auto& c : cases) {
    Shown shown = show(c.event);
    EXPECT_EQ(shown.log, c.log) << c.name;
    EXPECT_EQ(shown.diag, c.diag) << c.name;
    EXPECT_EQ(shown.kinds, c.kinds) << c.name;
  }
}

// The time the service named is said in the user's own time zone, to the minute, whether a run
// was just asked for the wait or a later one finds it has not passed.
TEST(Messages, AWaitTheServiceAskedForIsSaidInLocalTime) {
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  ::setenv("TZ", "KST-9", 1);  // Korea, nine hours ahead of UTC
  ::tzset();
  const auto until = std::chrono::system_clock::from_time_t(1800000000);  // 08:00:00 UTC
  const std::vector<std::string> line{
      "서비스가 2027-01-15 17:00까지 기다려 달라고 했습니다. 그때까지 받지 않습니다. \n"};
  EXPECT_EQ(show(job::WaitTooLong{until}).log, line);
  EXPECT_EQ(show(job::StillWaiting{until + std::chrono::seconds(59)}).log, line);
  if (zone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Messages, EveryPostNotSavedGetsALineWithItsReason) {
  job::RunSummary summary;
  summary.notSaved = {{"p1", "HTTP 500"}, {"p2", "not tried: the disk is full"}};
  EXPECT_EQ(notSavedLines(summary),
            (std::vector<std::string>{"[p1] HTTP 500\n", "[p2] not tried: the disk is full\n"}));
  EXPECT_TRUE(notSavedLines({}).empty());
}

}  // namespace
}  // namespace tovrin::messages
