/*
 * Renders job events into a recording sink and compares what arrives with literal Korean log lines
 * and raw diagnostics. show() passes an event to render() with a Shown, which keeps the lines, the
 * diagnostic pieces and their kinds; showLogOnly() does the same with a sink that wants no
 * diagnostics, so a test can hold the log to be the same either way. The other tests call
 * notSavedLines(), notSavedReasonWords() and failureWord() directly, without a sink. One test
 * changes the time zone of the whole process and puts it back at its end.
 */
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  // The view is copied into a string here, since the text it points at belongs to the caller and
  // need not outlive the call. Both vectors grow in the same call, which keeps kinds[i] the kind
  // of diag[i].
  void diagnostic(std::string_view text, Diagnostic kind) override {
    diag.emplace_back(text);
    kinds.push_back(kind);
  }
  // Lines stay as they were rendered, trailing space and newline included, so the tests check
  // those too.
  std::vector<std::string> log;
  std::vector<std::string> diag;
  std::vector<Diagnostic> kinds;
};

// The result owns copies of all it recorded, so the event may be a temporary, as it is in many of
// the calls below.
Shown show(const job::Event& event) {
  Shown shown;
  render(event, shown);
  return shown;
}

// Where no diagnostic is wanted (standard output is the null device), none is made.
struct ShownWithoutDiagnostics : Shown {
  // Only the answer changes: diagnostic() is still the recording one, so a piece sent in spite of
  // this answer lands in diag, where showLogOnly() finds it.
  bool wants(Diagnostic) const override { return false; }
};

// What an event shows with no diagnostic wanted: its log lines are those it shows otherwise.
Shown showLogOnly(const job::Event& event) {
  ShownWithoutDiagnostics shown;
  render(event, shown);
  // The check sits in the helper, so each caller tests that no diagnostic is made as well as what
  // the log holds. It doesn't stop the helper, which still returns the log for comparison.
  EXPECT_EQ(shown.diag, std::vector<std::string>{});
  // Returned as a plain Shown, cut down from the derived type; nothing is lost, as that type adds
  // no fields.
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

// Three posts, of which the text one, a2, gets a JSON line but no log line: only the image and the
// video have media to gather.
TEST(Messages, AListedPageShowsEveryPostsLineAndTheMediaBeingGathered) {
  Shown shown =
      show(job::PageListed{{post("a1", "summary", "image", "http://m/a.jpg"),
                            post("a2", "summary", "text"), post("a3", "media", "video/nate")}});
  // A vector of one string: the lines of a small page are joined into a single piece and not sent
  // post by post, which is also why one kind is expected below.
  EXPECT_EQ(shown.diag,
            std::vector<std::string>{jsonLine("a1", "summary", "image", "http://m/a.jpg") +
                                     jsonLine("a2", "summary", "text") +
                                     jsonLine("a3", "media", "video/nate")});
  EXPECT_EQ(shown.kinds, std::vector<Diagnostic>{Diagnostic::listing});
  EXPECT_EQ(shown.log, (std::vector<std::string>{"[a1] summary - image - 데이터 수집중 \n",
                                                 "[a3] media - video/nate - 데이터 수집중 \n"}));
  // The same page again, to a sink without diagnostics: leaving out the JSON must not leave out
  // the log lines.
  EXPECT_EQ(showLogOnly(
                job::PageListed{{post("a1", "summary", "image", "http://m/a.jpg"),
                                 post("a2", "summary", "text"), post("a3", "media", "video/nate")}})
                .log,
            shown.log);
}

// A page's lines can be several times as long as the page: they go out in pieces of whole lines.
TEST(Messages, ALargePageGoesOutInPiecesOfWholeLines) {
  std::vector<Post> posts;
  // Each of these lines is a little over 200 bytes, so 2000 of them come to more than 400 KB,
  // enough to need several pieces of about 64 KiB.
  for (int i = 0; i < 2000; ++i) posts.push_back(post("p" + std::to_string(i), "summary", "text"));
  // With each "<" escaped to six characters, this title alone takes 1,200,000. It must be the last
  // post: the size check further down leaves out only the last piece, and a huge line anywhere
  // else would break its limit.
  posts.back().title = std::string(200000, '<');
  Shown shown = show(job::PageListed{posts});
  // Stops the test here if the page wasn't cut, because the size check below passes over the last
  // piece and would check nothing if there were only one.
  ASSERT_GT(shown.diag.size(), 2u);
  std::string all;
  for (const std::string& piece : shown.diag) {
    // A piece that ended in the middle of a line would fail here, even though the joined text
    // would still be right.
    EXPECT_TRUE(piece.ends_with("\n"));
    all += piece;
  }
  // The encoder may be used for the expected text here, since this test is about where the text is
  // cut; the encoding itself is checked against jsonLine().
  std::string expected;
  for (const auto& p : posts) expected += encodePost(p) + "\n";
  // Equality of the joined text shows that no line is lost, repeated or moved at a cut.
  EXPECT_EQ(all, expected);
  // Every piece but the one holding the huge line stays near 64 KiB.
  for (std::size_t i = 0; i + 1 < shown.diag.size(); ++i) EXPECT_LT(shown.diag[i].size(), 70000u);
  // All the posts are text, which gives no log line however large the page is.
  EXPECT_TRUE(shown.log.empty());
}

// One event for each row, with all it shows. Rows that differ in one value mark where the wording
// turns: 404 on the first page names the home as not found, while 404 on a later page says the
// list was cut short. A wait of 1500 ms is told as 2 seconds, and so is one of 1001 ms.
TEST(Messages, EachEventsLines) {
  using Lines = std::vector<std::string>;
  using Kinds = std::vector<Diagnostic>;
  // Filled before the table, as the "run finished" row is built from it. The three counts differ,
  // so a line that mixed them up would not match.
  job::RunSummary summary;
  summary.saved = 7;
  summary.skipped = 1;
  summary.failed = 2;
  struct Case {
    // Printed when a check fails, as the loop's line number is the same for every row.
    const char* name;
    job::Event event;
    // Compared exactly, spacing included: a failed photo has one space before the face and a
    // failed video has two.
    Lines log;
    // Raw error text goes here, while the log has the user's wording. Control bytes are expected
    // as visible text: the single byte 0x07 comes out as the four characters \x07.
    Lines diag;
    // One kind for each string in diag. The default serves rows without diagnostics; a row that
    // lists a diagnostic but no kind fails.
    Kinds kinds = {};
  } cases[] = {
      {"list complete", job::ListComplete{3}, {"다운로드를 시작합니다.. 총 3 posts \n"}, {}},
      {"a retry's wait, rounded up",
       job::RetryWaiting{"p7", MediaKind::video, 2, std::chrono::milliseconds(1500)},
       {"[p7] - 2초 후 다시 시도 (2번째) \n"},
       {}},
      {"a kept part not gone on from",
       job::ResumeRefused{"v3", MediaKind::video},
       {"[v3] - 이어받을 수 없어 처음부터 다시 받습니다 \n"},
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
       {"게시물 목록이 중간에 끊겼습니다 (응답을 해석할 수 없습니다) \n"},
       {"not an object\n"},
       {Diagnostic::error}},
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
      // The failed write's own text went to standard output with its medium's line.
      {"unwritable folder",
       job::WritesStopped{ErrorKind::unwritable, "open x: Read-only file system", EROFS},
       {"폴더에 쓸 수 없어 다운로드를 멈춥니다. (읽기 전용 파일 시스템) \n"},
       {}},
      {"unwritable folder, no errno",
       job::WritesStopped{ErrorKind::unwritable, "open x: refused"},
       {"폴더에 쓸 수 없어 다운로드를 멈춥니다. (폴더에 쓸 수 없음) \n"},
       {}},
      {"no keyring for the kept login",
       job::KeptLoginUnavailable{job::KeptLoginTrouble::noKeyring, "no Secret Service"},
       {"키링을 쓸 수 없어 로그인 없이 백업합니다 (키링 서비스가 없습니다) \n"},
       {"no Secret Service\n"},
       {Diagnostic::error}},
      {"a keyring that failed",
       job::KeptLoginUnavailable{job::KeptLoginTrouble::failed, "did not answer in 5 s"},
       {"키링을 쓸 수 없어 로그인 없이 백업합니다 (키링 오류) \n"},
       {"did not answer in 5 s\n"},
       {Diagnostic::error}},
      {"the service went away",
       job::ServiceUnreachable{Error{ErrorKind::network, "Couldn't connect to server"}, 10},
       {"서비스에 연결할 수 없어 멈춥니다 (네트워크 오류) \n"},
       {"Couldn't connect to server\n"},
       {Diagnostic::error}},
      {"the disk did not confirm the writes",
       job::FilesSynced{systemError("syncfs", EIO), {}},
       {"디스크가 쓰기를 확인해 주지 않았습니다. (입출력 오류) \n"},
       {"syncfs: Input/output error\n"},
       {Diagnostic::error}},
      {"the disk did not confirm the posts saved",
       job::FilesSynced{systemError("syncfs", ENOSPC), {"p1", "p2"}},
       {"디스크가 저장을 확인해 주지 않아, 이번에 저장한 게시물 2개를 저장되지 않은 것으로 "
        "셉니다. (디스크 공간 부족) \n"},
       {"syncfs: No space left on device\n"},
       {Diagnostic::error}},
      {"the disk confirmed", job::FilesSynced{}, {}, {}},
      {"catalogue unusable",
       job::CatalogUnusable{systemError("open /h/.tovrin/catalog.sqlite", EACCES)},
       {"카탈로그를 쓸 수 없어 사진과 동영상만 저장합니다. (권한 없음) \n"},
       {"open /h/.tovrin/catalog.sqlite: Permission denied\n"},
       {Diagnostic::error}},
      {"catalogue of a newer version",
       job::CatalogRefused{Error{ErrorKind::tooNew, "schema 9 > 3"}},
       {"이 홈의 카탈로그는 더 새로운 버전의 Tovrin이 만들었습니다. 새 버전으로 실행하세요. \n"},
       {"schema 9 > 3\n"},
       {Diagnostic::error}},
      {"catalogue locked",
       job::CatalogRefused{Error{ErrorKind::busy, "database is locked"}},
       {"다른 프로그램이 카탈로그를 쓰고 있어 기다렸지만 끝나지 않았습니다. 그 프로그램을 닫은 "
        "뒤에 다시 시도하세요. \n"},
       {"database is locked\n"},
       {Diagnostic::error}},
      {"catalogue write failed",
       job::CatalogFailing{"disk I/O error"},
       {"카탈로그에 기록하지 못했습니다. 사진과 동영상은 저장되었습니다. \n"},
       {"disk I/O error\n"},
       {Diagnostic::error}},
      {"sidecars failed",
       job::SidecarsFailed{3, "open a.xmp: Permission denied"},
       {"사진 정보 파일 3개를 저장하지 못했습니다. \n"},
       {"open a.xmp: Permission denied\n"},
       {Diagnostic::error}},
      {"thumbnails failed",
       job::AlbumBuilt{{"/h/index.html", 1, 2, 1, "decoderFailed: killed"}},
       {"앨범 페이지: /h/index.html \n", "미리보기를 만들지 못한 사진이 있습니다. \n"},
       {"decoderFailed: killed\n"},
       {Diagnostic::error}},
      {"album failed",
       job::AlbumFailed{systemError("mkdir /h/album", EROFS)},
       {"앨범 페이지를 만들지 못했습니다. (읽기 전용 파일 시스템) \n"},
       {"mkdir /h/album: Read-only file system\n"},
       {Diagnostic::error}},
      {"run finished",
       job::RunFinished{summary},
       {"다운로드가 완료되었습니다. \n", "저장 7, 건너뜀 1, 실패 2 \n"},
       {}},
      {"list unreachable",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::network, "GET u: refused"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "연결할 수 없습니다 \n"},
       {"GET u: refused\n"},
       {Diagnostic::error}},
      {"list timed out",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::timeout, "GET u: timed out"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "응답 시간이 초과되었습니다 \n"},
       {"GET u: timed out\n"},
       {Diagnostic::error}},
      {"list unreadable",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::badAnswer, "not JSON"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n", "응답을 해석할 수 없습니다 \n"},
       {"not JSON\n"},
       {Diagnostic::error}},
      {"folder not made",
       job::RunFailed{job::RunStep::folder, systemError("mkdir /x", EACCES), "/x/h"},
       {"폴더를 만들 수 없습니다: /x/h (권한 없음) \n"},
       {"mkdir /x: Permission denied\n"},
       {Diagnostic::error}},
      {"folder not made, for another reason",
       job::RunFailed{job::RunStep::folder, Error{ErrorKind::disk, "mkdir /x/h: not a folder"},
                      "/x/h"},
       {"폴더를 만들 수 없습니다: /x/h (디스크 오류) \n"},
       {"mkdir /x/h: not a folder\n"},
       {Diagnostic::error}},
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
  // The checks don't stop at a failure, so one wrong row doesn't hide those after it.
  for (const auto& c : cases) {
    Shown shown = show(c.event);
    EXPECT_EQ(shown.log, c.log) << c.name;
    EXPECT_EQ(shown.diag, c.diag) << c.name;
    EXPECT_EQ(shown.kinds, c.kinds) << c.name;
    // Renders the event a second time, which also checks, inside showLogOnly(), that nothing is
    // sent as a diagnostic.
    EXPECT_EQ(showLogOnly(c.event).log, c.log) << c.name;
  }
}

// The time the service named is said in the user's own time zone, to the minute, whether a run
// was just asked for the wait or a later one finds it has not passed.
TEST(Messages, AWaitTheServiceAskedForIsSaidInLocalTime) {
  const char* zone = std::getenv("TZ");
  // Copied before setenv(), which may make the pointer from getenv() invalid. After that, zone is
  // only tested for null, to tell a variable that was unset from one that was set but empty.
  const std::string saved = zone ? zone : "";
  ::setenv("TZ", "KST-9", 1);  // Korea, nine hours ahead of UTC
  ::tzset();
  // In the zone set above this is 17:00 on 2027-01-15. The minus sign in "KST-9" means east of
  // UTC, as POSIX writes it.
  const auto until = std::chrono::system_clock::from_time_t(1800000000);  // 08:00:00 UTC
  const std::vector<std::string> line{
      "서비스가 2027-01-15 17:00까지 기다려 달라고 했습니다. 그때까지 받지 않습니다. \n"};
  EXPECT_EQ(show(job::WaitTooLong{until}).log, line);
  // 59 seconds later is 17:00:59, still told as 17:00: the time is cut to the minute, not rounded.
  EXPECT_EQ(show(job::StillWaiting{until + std::chrono::seconds(59)}).log, line);
  // The checks above are EXPECTs, so this is reached when they fail too. An ASSERT would return
  // early and leave the later tests in Korean time.
  if (zone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Messages, EveryPostNotSavedGetsALineWithItsReason) {
  using job::NotSavedWhy;
  job::RunSummary summary;
  // A reason holds why, the kind of error, the HTTP status (0 where there is none) and the raw
  // detail.
  summary.notSaved = {
      {"p1", {NotSavedWhy::refused, ErrorKind::network, 500, "HTTP 500"}},
      {"p2", {NotSavedWhy::notTried, ErrorKind::diskFull, 0, "not tried: the disk is full"}}};
  // A refusal is worded by its status, not by its error kind. These lines have no space before the
  // newline, unlike the log lines of events.
  EXPECT_EQ(notSavedLines(summary),
            (std::vector<std::string>{"[p1] 서비스가 파일을 주지 않음 (HTTP 500)\n",
                                      "[p2] 시도하지 않음: 디스크 공간 부족\n"}));
  // A run that saved everything gives no lines at all, not even a heading.
  EXPECT_TRUE(notSavedLines({}).empty());
}

// Once the service has gone away, the posts never tried are one line, after those that failed.
TEST(Messages, PostsNotTriedForAServiceThatWentAwayAreOneLine) {
  using job::NotSavedWhy;
  job::RunSummary summary;
  // The pair notTried and network is what gets folded into a count. A post not tried because the
  // disk was full keeps its own line, as the test before this one shows.
  const job::NotSavedReason untried{NotSavedWhy::notTried, ErrorKind::network, 0, "not tried"};
  summary.notSaved = {{"p1", {NotSavedWhy::failed, ErrorKind::network, 0, "reset"}},
                      {"p2", untried},
                      {"p3", untried}};
  // p2 and p3 become the count 2 and their ids are not shown; p1 was tried and failed, so it keeps
  // its line. The counting line does have a space before its newline.
  EXPECT_EQ(notSavedLines(summary),
            (std::vector<std::string>{"[p1] 네트워크 오류\n", "시도하지 못한 게시물 2개 \n"}));
}

// Every reason a post may not be saved for has its words, and the raw text is never among them:
// it went to standard output when the medium failed.
TEST(Messages, EachReasonForNotSavingHasItsWords) {
  using job::NotSavedWhy;
  const struct {
    job::NotSavedReason reason;
    // The words alone: notSavedLines() has the post's id in front of them and a newline after.
    const char* words;
  } cases[] = {
      {{NotSavedWhy::refused, ErrorKind::network, 404, "HTTP 404"},
       "서비스가 파일을 주지 않음 (HTTP 404)"},
      {{NotSavedWhy::failed, ErrorKind::network, 0, "Couldn't connect to server"}, "네트워크 오류"},
      {{NotSavedWhy::failed, ErrorKind::timeout, 0, "Timeout was reached"}, "응답 시간 초과"},
      {{NotSavedWhy::failed, ErrorKind::tooLarge, 0, "over the cap"}, "파일이 너무 큼"},
      {{NotSavedWhy::failed, ErrorKind::badAnswer, 0, "no video address"},
       "서비스의 응답이 잘못됨"},
      {{NotSavedWhy::failed, ErrorKind::disk, 0, "rename: Is a directory"}, "디스크 오류"},
      {{NotSavedWhy::failed, ErrorKind::diskFull, 0, "write: No space left on device"},
       "디스크 공간 부족"},
      {{NotSavedWhy::failed, ErrorKind::unwritable, 0, "open: Permission denied"},
       "폴더에 쓸 수 없음"},
      {{NotSavedWhy::failed, ErrorKind::stopped, 0, "stopped"}, "실행이 중단됨"},
      {{NotSavedWhy::failed, ErrorKind::input, 0, "bad URL"}, "잘못된 주소"},
      {{NotSavedWhy::failed, ErrorKind::busy, 0, "locked"}, "다른 프로그램이 사용 중"},
      {{NotSavedWhy::failed, ErrorKind::damaged, 0, "short"}, "파일이 손상됨"},
      {{NotSavedWhy::failed, ErrorKind::inUse, 0, "held"}, "다른 실행이 사용 중"},
      {{NotSavedWhy::failed, ErrorKind::tooNew, 0, "newer"}, "새 버전의 Tovrin이 만든 파일"},
      {{NotSavedWhy::notTried, ErrorKind::diskFull, 0, "not tried: the disk is full"},
       "시도하지 않음: 디스크 공간 부족"},
      {{NotSavedWhy::notTried, ErrorKind::unwritable, 0, "not tried: the folder cannot be written"},
       "시도하지 않음: 폴더에 쓸 수 없음"},
      {{NotSavedWhy::unconfirmed, ErrorKind::disk, 0, "syncfs: Input/output error"},
       "디스크에 저장되었는지 확인할 수 없습니다"},
  };
  // The same error kind gives the same word whether the post failed or was not tried, the latter
  // with a prefix. An unconfirmed post has a sentence of its own, though its kind here is disk,
  // which reads differently for a failed one.
  for (const auto& c : cases) {
    EXPECT_EQ(notSavedReasonWords(c.reason), c.words) << c.reason.detail;
  }
}

// The common errors of the system are worded as they are; any other by the error's kind.
TEST(Messages, AFailuresWordIsTheSystemsWhereItIsACommonOne) {
  // EACCES and EPERM share a word, as do ENOSPC and EDQUOT. ELOOP stands for the errors without a
  // word of their own and falls back to the general disk error. The last two rows have no errno,
  // so only their kind can decide.
  const struct {
    Error error;
    const char* word;
  } cases[] = {
      {systemError("open x", EACCES), "권한 없음"},
      {systemError("open x", EPERM), "권한 없음"},
      {systemError("write x", ENOSPC), "디스크 공간 부족"},
      {systemError("write x", EDQUOT), "디스크 공간 부족"},
      {systemError("open x", EROFS), "읽기 전용 파일 시스템"},
      {systemError("open x", ENOENT), "파일이나 폴더가 없음"},
      {systemError("fsync x", EIO), "입출력 오류"},
      {systemError("open x", ELOOP), "디스크 오류"},
      {Error{ErrorKind::damaged, "x: not a database"}, "파일이 손상됨"},
      {Error{ErrorKind::network, "Couldn't connect to server"}, "네트워크 오류"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureWord(c.error), c.word) << c.error.message;
}

}  // namespace
}  // namespace tovrin::messages
