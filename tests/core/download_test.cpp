/*
 * Runs a downloader against local HTTP servers and temporary folders, then checks the files on
 * disk, the reported outcome and the requests that arrived. The fixture plays two parts: it
 * scripts the server's answers and it is the observer the downloader reports to. A fixture test
 * usually sets answers with serve() or serveInTurn(), calls download(), and then reads outcome_,
 * transfers_, received_ and seen(). The server's handler and the test share the script and the
 * request log under one mutex. Tests outside the fixture call the file writer, the temporary-file
 * clean-up, the page search and the file naming directly. Expected names hold local time stamps,
 * so they depend on the TZ that was set last.
 */
#include "core/download.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/media_file.h"
#include "core/stop_token.h"
#include "support/failing_locks.h"
#include "support/raw_server.h"
#include "support/refusing_port.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wait.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// One scripted response. The tables fill it by position, as in {200, body, {}, true}, so the order
// of the fields matters; empty braces give a 200 without a body.
struct Answer {
  int status = 200;
  std::string body{};
  httplib::Headers headers{};
  bool cut = false;  // promises more bytes than it sends, then closes the connection
};

// A request as the server received it. The target keeps the query string, which the path used for
// choosing an answer does not.
struct Seen {
  std::string target;
  httplib::Headers headers;
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// The image may be left empty for a video, whose address is read from the detail page instead.
Post item(std::string homeID, std::string id, std::int64_t createdAt, std::string image = "") {
  Post p;
  p.homeID = std::move(homeID);
  p.id = std::move(id);
  p.createdAt = createdAt;
  p.summary.image = std::move(image);
  return p;
}

// It is a whole second, so a test can add 250 or 999 milliseconds and still get 09:05:03 in the
// name.
constexpr std::int64_t kJuly = 1561971903000;  // 2019-07-01 09:05:03 UTC

// Media and detail pages served by path; every request is recorded.
class DownloadTest : public ::testing::Test, public TransferObserver {
 protected:
  // TZ and the umask belong to the whole process, not to one test. tzset() makes the C library
  // take up the new zone before a name is made.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    umask(022);  // so that the mode of a new file is exactly 0644
  }

  void SetUp() override {
    // One handler takes all GET requests. A path in turns_ wins over the same path in answers_,
    // and one found in neither gets a bare 404. The request is logged before the choice, so
    // refused ones count in seen() too.
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a{404, "", {}, false};
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.target, req.headers});
        if (auto it = turns_.find(req.path); it != turns_.end()) {
          // The counter goes up with each request while the index stops at the last answer: with
          // two answers, requests 0, 1, 2 and 3 get answers 0, 1, 1 and 1. A listed path needs at
          // least one answer, because size() - 1 wraps around on an empty list.
          const std::size_t n = served_[req.path]++;
          a = it->second[std::min(n, it->second.size() - 1)];
        } else if (auto found = answers_.find(req.path); found != answers_.end()) {
          a = found->second;
        }
      }
      res.status = a.status;
      for (const auto& [name, value] : a.headers) res.set_header(name.c_str(), value);
      // Returns here so that set_content() below cannot replace the body that breaks off with a
      // whole one.
      if (a.cut) return test::cutShort(res, a.body, "application/octet-stream");
      res.set_content(a.body, "application/octet-stream");
    });
    server_.start();
    settings_.base = server_.base();
    // A host name without a dot, for addresses that hold none.
    settings_.http.resolve = {"media:" + std::to_string(server_.port()) + ":127.0.0.1"};
    folder_ = dir_.folder();
  }

  // Replaces the whole script and forgets earlier requests, so seen() counts from this call on.
  // served_ can stay as it is: it is read only for paths in turns_, which is emptied here.
  void serve(std::map<std::string, Answer> answers) {
    std::lock_guard lock(mutex_);
    seen_.clear();
    answers_ = std::move(answers);
    turns_.clear();
  }
  // The n-th request of a path gets its n-th answer, and the last one from then on.
  void serveInTurn(std::map<std::string, std::vector<Answer>> turns) {
    std::lock_guard lock(mutex_);
    seen_.clear();
    answers_.clear();
    turns_ = std::move(turns);
    // Starts each path at its first answer again. Without this, the second row of a table that
    // uses the same path would begin in the middle of its list.
    served_.clear();
  }
  // Returns a copy made under the lock, so a test can read it while the server is still adding
  // requests.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Downloads one medium: its outcome is kept in outcome_, and the transfers it started and
  // the bytes they received in transfers_ and received_. Saved or skipped on purpose is success
  // here; a refusal is not.
  Status download(const Post& post, bool video = false) {
    // A new client and downloader for each call take up what the test has since changed in
    // settings_ and folder_, such as the retries or the resolve list.
    ServiceClient api("h", settings_);
    api.setCookie("C");
    transfers_.clear();
    received_ = 0;
    Downloader downloader(api, folder_, this);
    outcome_ = video ? downloader.downloadVideo(post) : downloader.downloadPhoto(post);
    // An error is passed on unchanged, so a test can check its kind. A refusal becomes a badAnswer
    // error on the next line, and its HTTP status can still be read from outcome_.
    if (const Error* error = failureOf(outcome_)) return *error;
    if (notSaved(outcome_)) return Error{ErrorKind::badAnswer, "refused: " + whyNotSaved(outcome_)};
    return {};
  }
  void transferStarted(const Post& post, MediaKind kind) override {
    transfers_.push_back((kind == MediaKind::photo ? "photo:" : "video:") + post.id);
  }
  // The sum goes on over all tries of one download, since only download() sets it back to zero.
  // Bytes reported from a try that failed would therefore show up in the total.
  void bytesReceived(const Post&, MediaKind, std::size_t bytes) override { received_ += bytes; }

  test::TestServer server_;
  ServiceSettings settings_;
  test::TempDir dir_;
  std::string folder_;
  // Guards answers_, turns_, served_ and seen_, which both the handler and the test use.
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<Answer>> turns_;
  // Counts the requests for each path in turns_, and so picks the next answer. Paths answered from
  // answers_ are not counted here.
  std::map<std::string, std::size_t> served_;
  std::vector<Seen> seen_;
  MediaOutcome outcome_;
  std::vector<std::string> transfers_;
  std::size_t received_ = 0;
};

// A later answer of other bytes takes the name, and the earlier file is kept as a version; the
// same bytes again leave the file as it was.
TEST_F(DownloadTest, SavesThePhotoWholeAndKeepsAnOlderCopy) {
  const std::string first = test::sampleBytes(3u << 20, 1);
  serve({{"/m/p.jpg", {200, first}}});
  Status s = download(item("home", "p1", kJuly, server_.base() + "/m/p.jpg"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  const std::string name = "home-20190701-090503-p1.jpg";
  EXPECT_EQ(dir_.files(), std::vector<std::string>{name});
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 3 MiB bodies on a mismatch.
  EXPECT_TRUE(test::readFile(dir_.path() / name) == first);
  // 0644 is 0666 less the umask 022 from SetUpTestSuite. A file left with the mode 0600 that
  // mkstemp() gives would fail here.
  EXPECT_EQ(fs::status(dir_.path() / name).permissions(), fs::perms(0644));
  EXPECT_EQ(transfers_, std::vector<std::string>{"photo:p1"});
  EXPECT_EQ(received_, first.size());
  // This pointer looks into outcome_, which the next download() assigns anew, so it has to be
  // fetched again after each call.
  const auto* saved = std::get_if<SavedFile>(&outcome_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->path, folder_ + name);
  EXPECT_EQ(saved->bytes, first.size());
  EXPECT_EQ(seen().size(), 1u);

  EXPECT_FALSE(saved->unchanged);
  EXPECT_EQ(saved->source, server_.base() + "/m/p.jpg");

  serve({{"/m/p.jpg", {200, "second"}}});
  s = download(item("home", "p1", kJuly, server_.base() + "/m/p.jpg"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  // Still a single name although a version was kept: files() does not show what lies under
  // .tovrin.
  EXPECT_EQ(dir_.files(), std::vector<std::string>{name});
  EXPECT_EQ(test::readFile(dir_.path() / name), "second");
  saved = std::get_if<SavedFile>(&outcome_);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->kept.size(), 1u);
  // The kept entry tells the name the older file had, its size, and where its bytes are now; the
  // version is joined to the download folder to read it.
  EXPECT_EQ(saved->kept[0].name, name);
  EXPECT_EQ(saved->kept[0].bytes, first.size());
  EXPECT_TRUE(test::readFile(dir_.path() / saved->kept[0].version) == first);

  // The script is unchanged since the last download, so the server sends "second" again and the
  // downloader has to notice that the bytes are equal.
  s = download(item("home", "p1", kJuly, server_.base() + "/m/p.jpg"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  saved = std::get_if<SavedFile>(&outcome_);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->unchanged);
  EXPECT_TRUE(saved->kept.empty());
  EXPECT_EQ(dir_.files(), std::vector<std::string>{name});
  EXPECT_EQ(test::readFile(dir_.path() / name), "second");
  // The one entry is the first body. The third download brought the bytes already on disk, so it
  // must not add a version.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / ".tovrin/versions"),
                          fs::directory_iterator()),
            1);
}

// In these rows the extension is what follows the last dot of the address or, if the answer has a
// Content-Disposition header, of that header's value. With no dot, the whole text serves as the
// extension. Slashes become underscores, and nothing else is tidied: filename="a.png" leaves its
// closing quote in the name.
TEST_F(DownloadTest, PhotoNamesAndExtensions) {
  const std::string base = server_.base();
  // The host "media" is reached through the resolve entry made in SetUp. The expected extension is
  // this same address with its slashes replaced.
  const std::string noDot = "http://media:" + std::to_string(server_.port()) + "/m/noext";
  const std::string noDotName = "http:__media:" + std::to_string(server_.port()) + "_m_noext";
  struct Case {
    const char* name;
    Post post;
    Answer answer;
    std::string file;  // empty: none
    // False where the post must be skipped before a request is sent.
    bool requested;
  } cases[] = {
      {"plain", item("h", "p", 0, base + "/m/x.jpg"), {}, "h-19700101-000000-p.jpg", true},
      {"milliseconds dropped",
       item("h", "p", kJuly + 999, base + "/m/x.jpg"),
       {},
       "h-20190701-090503-p.jpg",
       true},
      {"swf", item("h", "p", 0, base + "/m/x.swf"), {}, "", false},
      {"SWF is not swf", item("h", "p", 0, base + "/m/x.SWF"), {}, "h-19700101-000000-p.SWF", true},
      {"disposition with a quoted name",
       item("h", "p", 0, base + "/m/x.jpg"),
       {200, "", {{"Content-Disposition", R"(attachment; filename="a.png")"}}},
       "h-19700101-000000-p.png\"",
       true},
      {"disposition without a dot",
       item("h", "p", 0, base + "/m/x.jpg"),
       {200, "", {{"Content-Disposition", "inline"}}},
       "h-19700101-000000-p.inline",
       true},
      {"404", item("h", "p", 0, base + "/m/x.jpg"), {404}, "", true},
      {"no dot in the address",
       item("h", "p", 0, noDot),
       {},
       "h-19700101-000000-p." + noDotName,
       true},
      {"slashes in home and ID",
       item("a/b", "x/y", 0, base + "/m/x.jpg"),
       {},
       "a_b-19700101-000000-x_y.jpg",
       true},
  };
  for (auto& c : cases) {
    test::TempDir dir;
    folder_ = dir.folder();
    c.answer.body = std::string("body of ") + c.name;
    // Cuts the server's path out of the full address: "/m/noext" from the address without a dot.
    // Each image in the table needs "/m/" in it, since substr() throws when find() comes back with
    // npos.
    std::string path = c.post.summary.image.substr(c.post.summary.image.find("/m/"));
    serve({{path, c.answer}});

    Status s = download(c.post);
    // Success means a saved file or a deliberate skip. The swf row has no file and no request and
    // must succeed; the 404 row has no file but one request and must fail.
    EXPECT_EQ(s.ok(), !c.file.empty() || !c.requested) << c.name;
    auto files = dir.files();
    if (c.file.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(files.empty()) << c.name << ": " << files.front();
      // Flash is left alone on purpose; an answer other than 200 is a refusal.
      if (c.requested) {
        const auto* refused = std::get_if<Refused>(&outcome_);
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(refused->status, c.answer.status) << c.name;
        EXPECT_EQ(whyNotSaved(outcome_), "HTTP " + std::to_string(c.answer.status)) << c.name;
      } else {
        const auto* skipped = std::get_if<Skipped>(&outcome_);
        ASSERT_TRUE(skipped) << c.name;
        EXPECT_EQ(skipped->reason, SkipReason::flash) << c.name;
      }
    } else {
      EXPECT_EQ(files, std::vector<std::string>{c.file}) << c.name;
      EXPECT_EQ(test::readFile(dir.path() / c.file), c.answer.body) << c.name;
      const auto* saved = std::get_if<SavedFile>(&outcome_);
      ASSERT_TRUE(saved) << c.name;
      EXPECT_EQ(saved->path, folder_ + c.file) << c.name;
    }
    EXPECT_EQ(seen().size(), c.requested ? 1u : 0u) << c.name;
    // The observer hears of a start even if the answer is then refused, but not of a medium that
    // is skipped.
    EXPECT_EQ(transfers_, c.requested ? std::vector<std::string>{"photo:" + c.post.id}
                                      : std::vector<std::string>{})
        << c.name;
  }
}

// A saved file carries its post's creation time, so that file managers and photo viewers sort
// it by when it was posted.
TEST_F(DownloadTest, TheFileIsDatedWhenThePostWasMade) {
  // The times lie on both sides of the epoch. The last row is 13569465600 seconds, more than a
  // 32-bit count can hold, so the file system of the temporary folder must store wider times.
  struct Case {
    const char* name;
    std::int64_t createdAt;
  } cases[] = {
      {"July 2019, with milliseconds", kJuly + 250},
      {"the epoch", 0},
      {"a moment before it", -1},
      {"1950", -631152000000},
      {"2400", 13569465600000},
  };
  for (const auto& c : cases) {
    // The index is the distance from the first element, so c has to stay a reference: a copy would
    // not lie in the array.
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    test::TempDir dir;
    folder_ = dir.folder();
    serve({{"/m/x.jpg", {200, "body"}}});
    Status s = download(item("h", "p", c.createdAt, server_.base() + "/m/x.jpg"));
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message;
    const auto* saved = std::get_if<SavedFile>(&outcome_);
    ASSERT_TRUE(saved) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(saved->path.c_str(), &st), 0) << c.name;
    // Nanoseconds count forward even before 1970. One millisecond before the epoch is stored as -1
    // second and 999000000 nanoseconds, so -1000 + 999 gives back -1.
    const std::int64_t millis =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    EXPECT_EQ(millis, c.createdAt) << c.name;
  }
}

TEST_F(DownloadTest, AFailedPhotoLeavesNoFileBehind) {
  test::RefusingPort gone;
  const std::string image = server_.base() + "/m/x.jpg";
  // The rows fail at different points: opening the file, building the name, receiving the body,
  // reading the address and connecting. The ID with a NUL is built with its length, because a
  // plain literal would end at the "p".
  struct Case {
    const char* name;
    Post post;
    Answer answer;
    bool missingFolder;
    const char* why;  // found in the error: the failure is the one the row is about
    ErrorKind kind;
  } cases[] = {
      {"folder missing",
       item("h", "p", 0, image),
       {200, "data"},
       true,
       "No such file or directory",
       ErrorKind::disk},
      {"NUL in the ID",
       item("h", std::string("p\0q", 3), 0, image),
       {200, "data"},
       false,
       "holds a NUL character",
       ErrorKind::badAnswer},
      {"name over 255 bytes",
       item("h", std::string(300, 'i'), 0, image),
       {200, "data"},
       false,
       "File name too long",
       ErrorKind::input},
      {"connection cut mid-body",
       item("h", "p", 0, image),
       {200, test::sampleBytes(100000, 2), {}, true},
       false,
       "transfer closed with 1000 bytes remaining",
       ErrorKind::network},
      {"malformed address",
       item("h", "p", 0, server_.base() + "/m/%zz.jpg"),
       {},
       false,
       "bad percent escape",
       ErrorKind::input},
      {"service gone",
       item("h", "p", 0, gone.base() + "/m/x.jpg"),
       {},
       false,
       "Failed to connect",
       ErrorKind::network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    test::TempDir dir;
    // The subfolder is never made, so no file can be opened in it, while dir itself exists and can
    // still be checked for leftovers.
    folder_ = dir.folder() + (c.missingFolder ? "missing/" : "");
    // The row that is cut expects "1000 bytes remaining", so it depends on cutShort() promising
    // exactly 1000 bytes more than it sends.
    serve({{"/m/x.jpg", c.answer}});
    Status s = download(c.post);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().message.find(c.why), std::string::npos)
        << c.name << ": " << s.error().message;
    EXPECT_EQ(s.error().kind, c.kind) << c.name;
    // Temporary files are hidden ones in the same folder; none may be left.
    EXPECT_TRUE(fs::is_empty(dir.path()))
        << c.name << ": " << fs::directory_iterator(dir.path())->path();
  }
}

TEST_F(DownloadTest, SavesTheVideoThatTheDetailPageNames) {
  const std::string video = test::sampleBytes(200000, 3);
  serve({{"/home/h/post/v1/layer",
          {200, "<script>\nvar playData_HURL = \"" + server_.base() +
                    "/v/clip.mp4?key=1.5\";\nvar other = 1;\n</script>"}},
         {"/v/clip.mp4", {200, video}}});
  Status s = download(item("h", "v1", kJuly), true);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The query does not count for the extension: "/v/clip.mp4?key=1.5" ends in ".5" but is saved as
  // mp4.
  EXPECT_EQ(dir_.files(), std::vector<std::string>{"h-20190701-090503-v1.mp4"});
  EXPECT_TRUE(test::readFile(dir_.path() / "h-20190701-090503-v1.mp4") == video);
  EXPECT_EQ(transfers_, std::vector<std::string>{"video:v1"});
  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/home/h/post/v1/layer");
  // The detail page gets the login cookie alone. Requests for media carry a second one beside it,
  // which the next test checks.
  EXPECT_EQ(requests[0].header("Cookie"), "cookieinfouser=C");
  EXPECT_EQ(requests[1].target, "/v/clip.mp4?key=1.5");
}

TEST_F(DownloadTest, MediaRequestsCarryTheCookieAsWritten) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  for (bool video : {false, true}) {
    test::RawServer media(answer);
    // The page is served in both passes, but only the video pass asks for it; the photo pass uses
    // the address in the post.
    serve({{"/home/h/post/v/layer",
            {200, "var playData_HURL = \"" + media.base() + "/clip.mp4\";"}}});
    Status s = download(item("h", "v", 0, media.base() + "/a.jpg"), video);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const std::string head = media.head();
    // The line breaks on both sides pin the whole header line: nothing may be added to it, and
    // "FILE%5FReferer" must keep its escape instead of turning into an underscore.
    EXPECT_NE(head.find("\r\nCookie: cookieinfouser=C; MAIN=FILE%5FReferer=True\r\n"),
              std::string::npos)
        << head;
    // No header the program did not choose.
    EXPECT_EQ(head.find("Referer:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept:"), std::string::npos) << head;
  }
}

// Photo and video addresses come from the service's data, so a third party may choose them:
// media elsewhere are still saved, but the login stays with the service.
TEST_F(DownloadTest, MediaOnOtherHostsAreSavedWithoutTheCookie) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  for (bool video : {false, true}) {
    for (bool elsewhere : {false, true}) {
      test::RawServer media(answer);
      std::string base = media.base();
      if (elsewhere) {
        // The last colon is the one before the port; the earlier one belongs to "http:".
        const std::string port = base.substr(base.rfind(':') + 1);
        // Both addresses lead to the same local server, so only the host name differs between the
        // passes. The resolve entry makes a real lookup of that name unnecessary.
        settings_.http.resolve = {"media.elsewhere.test:" + port + ":127.0.0.1"};
        base = "http://media.elsewhere.test:" + port;
      }
      serve({{"/home/h/post/v/layer", {200, "var playData_HURL = \"" + base + "/clip.mp4\";"}}});
      Status s = download(item("h", "v", 0, base + "/a.jpg"), video);
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_EQ(dir_.files().size(), 1u);
      const std::string head = media.head();
      // With elsewhere false, the media server is still a second server with a port of its own and
      // gets the cookie all the same. What withholds it is another host name, not another port.
      EXPECT_EQ(head.find("Cookie:") != std::string::npos, !elsewhere)
          << (video ? "video " : "photo ") << base << "\n"
          << head;
      // The passes share one folder, so a photo left over would make the count of files 2 in a
      // video pass. remove_all() deletes the folder itself too, so it has to be made again for the
      // next download.
      fs::remove_all(dir_.path());
      fs::create_directory(dir_.path());
    }
  }
}

TEST_F(DownloadTest, VideoOutcomes) {
  const std::string port = std::to_string(server_.port());
  // Builds a page around the address in the form that the search for a video address accepts, with
  // the closing quote and semicolon it needs.
  auto pointingAt = [](const std::string& address) {
    return "<p>\nvar playData_HURL = \"" + address + "\";\n</p>";
  };
  const std::string clip = server_.base() + "/v/clip.webm";
  struct Case {
    const char* name;
    Answer detail;
    Answer video;
    bool ok;
    std::string file;  // empty: none
    // It is 1 when the detail page already ends the attempt and 2 when the video was asked for.
    // The row with a 404 detail page expects 1 although that page names an address, so the address
    // in a refused page must not be followed.
    std::size_t requests;
  } cases[] = {
      {"found", {200, pointingAt(clip)}, {200, "video"}, true, "h-19700101-000000-v.webm", 2},
      {"no dot in the address",
       {200, pointingAt("http://media:" + port + "/v/clip")},
       {200, "video"},
       true,
       "h-19700101-000000-v.http:__media:" + port + "_v_clip",
       2},
      {"no address in the page",
       {200, "<p>var playData_HURL = '';</p>"},
       {200, "video"},
       false,
       "",
       1},
      {"detail page 404", {404, pointingAt(clip)}, {200, "video"}, false, "", 1},
      {"video 404", {200, pointingAt(clip)}, {404, "gone"}, false, "", 2},
      {"video cut mid-body",
       {200, pointingAt(clip)},
       {200, test::sampleBytes(100000, 4), {}, true},
       false,
       "",
       2},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    folder_ = dir.folder();
    serve({{"/home/h/post/v/layer", c.detail}, {"/v/clip.webm", c.video}, {"/v/clip", c.video}});
    Status s = download(item("h", "v", 0), true);
    EXPECT_EQ(s.ok(), c.ok) << c.name << ": " << (s.ok() ? "" : s.error().message);
    // True of one row only, where the video itself is refused. The row whose detail page is a 404
    // is told apart by its count of requests.
    if (c.video.status == 404) {
      EXPECT_EQ(whyNotSaved(outcome_), "HTTP 404") << c.name;
    }
    std::vector<std::string> want;
    if (!c.file.empty()) want.push_back(c.file);
    EXPECT_EQ(dir.files(), want) << c.name;
    EXPECT_EQ(seen().size(), c.requests) << c.name;
    // The start is reported in all rows, even where no video address was found.
    EXPECT_EQ(transfers_, std::vector<std::string>{"video:v"}) << c.name;
  }
}

TEST_F(DownloadTest, AFailureThatMayPassIsTriedAgain) {
  test::RefusingPort gone;
  const std::string image = server_.base() + "/m/p.jpg";
  const std::string layer = "/home/h/post/p/layer";
  const Answer detail{200, "var playData_HURL = \"" + server_.base() + "/v/c.mp4\";"};
  const std::string body = test::sampleBytes(300000, 5);
  const Answer busy{503, "busy"};
  using Turns = std::map<std::string, std::vector<Answer>>;
  struct Case {
    const char* name;
    // Tries allowed after the first. With 1, the row "retries spent" ends with the 503 of its
    // second request, though a third would have got the body.
    int retries;
    bool video;
    std::string image;
    Turns turns;
    long refused;  // 0: saved whole; -1: failed
    // Counts the detail page as well: one page, then a 500, a 502 and a 200 for the video make 4.
    // It is 0 for the refused connection, which never reaches this server.
    std::size_t requests;
    // One wait comes before each new try, so three tries make 2 waits. An answer that is final at
    // once, such as the 404, makes none.
    std::size_t waits;
    std::optional<long long> firstWait = {};  // in milliseconds, when it is not drawn
  } cases[] = {
      {"photo 503, then saved", 2, false, image, {{"/m/p.jpg", {busy, {200, body}}}}, 0, 2, 1},
      {"photo cut mid-body, then saved",
       2,
       false,
       image,
       {{"/m/p.jpg", {{200, test::sampleBytes(100000, 6), {}, true}, {200, body}}}},
       0,
       2,
       1},
      {"detail page 503, then saved",
       2,
       true,
       "",
       {{layer, {busy, detail}}, {"/v/c.mp4", {{200, body}}}},
       0,
       3,
       1},
      {"video 500 and 502, then saved",
       2,
       true,
       "",
       {{layer, {detail}}, {"/v/c.mp4", {{500}, {502}, {200, body}}}},
       0,
       4,
       2},
      {"retries spent", 1, false, image, {{"/m/p.jpg", {busy, busy, {200, body}}}}, 503, 2, 1},
      {"without retries a 503 stands",
       0,
       false,
       image,
       {{"/m/p.jpg", {busy, {200, body}}}},
       503,
       1,
       0},
      {"404 is never tried again",
       3,
       false,
       image,
       {{"/m/p.jpg", {{404}, {200, body}}}},
       404,
       1,
       0},
      {"429 waits what Retry-After asks",
       1,
       false,
       image,
       {{"/m/p.jpg", {{429, "", {{"Retry-After", "3"}}}, {200, body}}}},
       0,
       2,
       1,
       3000},
      {"a Retry-After over a minute is not waited for",
       3,
       false,
       image,
       {{"/m/p.jpg", {{429, "", {{"Retry-After", "120"}}}, {200, body}}}},
       429,
       1,
       0},
      {"connection refused", 2, false, gone.base() + "/m/p.jpg", {}, -1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    test::TempDir dir;
    folder_ = dir.folder();
    serveInTurn(c.turns);
    std::vector<long long> waits;
    settings_.retry.retries = c.retries;
    // Replaces the real wait: it notes the delay and returns true at once, which lets the next try
    // go ahead without sleeping. It refers to this pass's waits, so it must be set anew in each
    // pass before download().
    settings_.retry.wait = [&waits](std::chrono::milliseconds delay, const StopToken&) {
      waits.push_back(delay.count());
      return true;
    };
    Post post = item("h", "p", 0, c.image);
    Status s = download(post, c.video);
    const std::string name = std::string("h-19700101-000000-p.") + (c.video ? "mp4" : "jpg");
    if (c.refused == 0) {
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message;
      EXPECT_EQ(dir.files(), std::vector<std::string>{name}) << c.name;
      EXPECT_TRUE(test::readFile(dir.path() / name) == body) << c.name;
      const auto* saved = std::get_if<SavedFile>(&outcome_);
      ASSERT_TRUE(saved) << c.name;
      EXPECT_EQ(saved->bytes, body.size()) << c.name;
    } else if (c.refused > 0) {
      const auto* refused = std::get_if<Refused>(&outcome_);
      ASSERT_TRUE(refused) << c.name;
      EXPECT_EQ(refused->status, c.refused) << c.name;
      EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().kind, ErrorKind::network) << c.name << ": " << s.error().message;
      EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
    }
    // One transfer however many tries, as if the last try had been the first.
    EXPECT_EQ(transfers_, std::vector<std::string>{(c.video ? "video:" : "photo:") + post.id})
        << c.name;
    EXPECT_EQ(seen().size(), c.requests) << c.name;
    EXPECT_EQ(waits.size(), c.waits) << c.name;
    // The count above is checked with EXPECT, which goes on after a failure, so waits may still be
    // empty here and front() needs the test.
    if (c.firstWait && !waits.empty()) {
      EXPECT_EQ(waits.front(), *c.firstWait) << c.name;
    }
  }
}

// The answers that will be tried again are not heard of: the bytes told are the saved file's.
TEST_F(DownloadTest, ARetriedMediumReportsOnlyTheBytesOfTheLastTry) {
  const std::string body = test::sampleBytes(200000, 7);
  // The two refused answers hold 5000 and 9 bytes. If they were reported, the total would be
  // 205009 instead of 200000.
  serveInTurn({{"/m/p.jpg", {{503, std::string(5000, 'b')}, {429, "slow down"}, {200, body}}}});
  settings_.retry.retries = 2;
  // No wait function is set in this test, so the delays are real; a base of one millisecond keeps
  // them short.
  settings_.retry.baseDelay = std::chrono::milliseconds(1);
  Status s = download(item("h", "p", 0, server_.base() + "/m/p.jpg"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(received_, body.size());
}

// The service answers 503 until the test ends: only the stop can end the wait of ten minutes.
TEST_F(DownloadTest, AStopEndsTheWaitBeforeATryAtOnce) {
  serve({{"/m/p.jpg", {503, "busy"}}});
  settings_.retry.retries = 3;
  settings_.retry.baseDelay = std::chrono::minutes(10);
  // Built by hand instead of through download(), because the stop token has to be given to the
  // client before the worker starts.
  ServiceClient api("h", settings_);
  StopSource stop;
  api.setStopToken(stop.get_token());
  Downloader downloader(api, folder_);
  // Lets the test thread see that the download has returned without joining first. It is set after
  // outcome is written, and outcome is read only after the join.
  std::atomic<bool> done{false};
  MediaOutcome outcome;
  JThread worker([&] {
    outcome = downloader.downloadPhoto(item("h", "p", 0, server_.base() + "/m/p.jpg"));
    done = true;
  });
  // The request is logged before its answer goes out, so the stop may come while the 503 is still
  // on its way or during the wait. Either way the result must be "stopped".
  EXPECT_TRUE(test::waitUntil([&] { return seen().size() == 1; }));
  stop.request_stop();
  ASSERT_TRUE(test::waitUntil([&] { return done.load(); })) << "the wait went on after the stop";
  worker.join();
  const Error* error = failureOf(outcome);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::stopped) << error->message;
  // The stop must end the tries altogether, not just cut the wait short and let the second request
  // go.
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// What a killed run left behind goes at the start of the next one; what a running writer holds
// stays, and so does everything that is not a temporary file of ours.
TEST(TempFiles, OnlyAbandonedOnesAreRemoved) {
  test::TempDir dir;
  const fs::path d = dir.path();
  // The stream is a temporary object, so the file is written and closed by the end of the
  // statement and nothing holds it when the clean-up runs.
  auto touch = [&](const char* name) { std::ofstream(d / name) << "x"; };
  touch(".tovrin-123-0badf00d-0.part");  // its writer was killed: nobody holds its lock
  touch(".tovrin-123-0badf00d-1.part");
  touch("h-20190701-090503-1.jpg");
  touch(".tovrin-notes");
  touch("a.part");
  // Saved files that look like temporary ones: of the home ".tovrin", with the extension "part".
  touch(".tovrin-20200913-122640-x.part");
  touch(".tovrin-1-20200913-122640-x.part");
  touch(".tovrin-20200913-122640-0badf00d-1.part");
  // A folder and a symbolic link that share the prefix and the ending of temporary files. Both
  // must stay, and so must the file the link points to.
  fs::create_directory(d / ".tovrin-folder.part");
  touch("target");
  fs::create_symlink(d / "target", d / ".tovrin-link.part");

  test::NamedTempFiles named;       // an unnamed file has nothing to clean up
  MediaFile writing(dir.folder());  // a run that is still writing
  // A saved body goes through begin(), write() and commit(). Stopping before commit() leaves a
  // temporary file that its writer still holds.
  http::ResponseHead ok;
  ok.status = 200;
  ASSERT_TRUE(writing.begin(ok).ok());
  ASSERT_TRUE(writing.write("partial").ok());
  std::vector<std::string> before = dir.files();
  std::string inProgress;
  for (const auto& name : before) {
    // The writer's own name is not known in advance. It is the one temporary name left when the
    // two files with the prefix "123" are set aside, provided that the look-alikes above do not
    // pass for temporary names.
    if (isTemporaryName(name) && !name.starts_with(".tovrin-123-")) {
      inProgress = name;
    }
  }
  ASSERT_FALSE(inProgress.empty());

  removeAbandonedTempFiles(dir.folder());
  std::vector<std::string> after = dir.files();
  // files() does not list folders, so this one needs a check of its own.
  EXPECT_TRUE(fs::is_directory(d / ".tovrin-folder.part"));
  // Only the two files with the prefix "123" are missing from this list.
  std::vector<std::string> expected = {inProgress,
                                       ".tovrin-link.part",
                                       ".tovrin-notes",
                                       ".tovrin-20200913-122640-x.part",
                                       ".tovrin-1-20200913-122640-x.part",
                                       ".tovrin-20200913-122640-0badf00d-1.part",
                                       "a.part",
                                       "h-20190701-090503-1.jpg",
                                       "target"};
  // Both lists are sorted because the place of the writer's name among the others depends on what
  // that name is.
  std::sort(expected.begin(), expected.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);

  // The writer that kept its file can still finish it.
  ASSERT_TRUE(writing.commit("h-19700101-000000-2.jpg").ok());
  EXPECT_EQ(test::readFile(d / "h-19700101-000000-2.jpg"), "partial");
}

// A file system that keeps no locks (NFS without its lock manager, some SMB shares) saves the
// body all the same; one whose lock fails otherwise fails the body, and leaves no empty file.
TEST(TempFiles, ALockTheFileSystemCannotTakeIsNoReasonToFail) {
  struct Case {
    const char* name;
    int err;
    bool saved;
  } cases[] = {
      {"no lock manager", ENOLCK, true},
      {"locks not supported", EOPNOTSUPP, true},
      {"the lock fails", EIO, false},
  };
  http::ResponseHead ok;
  ok.status = 200;
  for (const auto& c : cases) {
    test::TempDir dir;
    // Has to be in place before begin(), so that the lock taken there meets this row's error.
    test::FailingLocks locks(c.err);
    MediaFile file(dir.folder());
    Status begun = file.begin(ok);
    ASSERT_EQ(begun.ok(), c.saved) << c.name << ": " << (begun ? "" : begun.error().message);
    if (c.saved) {
      ASSERT_TRUE(file.write("body").ok()) << c.name;
      ASSERT_TRUE(file.commit("h-19700101-000000-1.jpg").ok()) << c.name;
      EXPECT_EQ(test::readFile(dir.path() / "h-19700101-000000-1.jpg"), "body") << c.name;
    } else {
      // The error must not be passed off as a lack of free names, which would hide that the lock
      // was what failed.
      EXPECT_EQ(begun.error().message.find("no free temporary name"), std::string::npos)
          << c.name << ": " << begun.error().message;
    }
    const auto left = dir.files();
    EXPECT_EQ(left, c.saved ? std::vector<std::string>{"h-19700101-000000-1.jpg"}
                            : std::vector<std::string>{})
        << c.name;
  }
}

// Without locks, the clean-up cannot ask a writer whether it is still there: it removes a file
// only when nothing could still be writing it.
TEST(TempFiles, WithoutLocksOnlySurelyAbandonedOnesAreRemoved) {
  // A process that has ended: its ID is free.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit() leaves without running the test program's exit handlers or flushing its copied buffers
  // a second time.
  if (child == 0) _exit(0);
  // An ended child keeps its ID until its parent has collected it, so without this wait the ID
  // would still belong to a process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  const std::string running = std::to_string(getpid());

  test::TempDir dir;
  test::FailingLocks locks(ENOLCK);
  MediaFile writing(dir.folder());  // this process's own, being written
  http::ResponseHead ok;
  ok.status = 200;
  ASSERT_TRUE(writing.begin(ok).ok());
  ASSERT_TRUE(writing.write("partial").ok());
  // Listed before the rows add their files, so the single name here is the writer's own, and it
  // goes first into the list of those that must stay.
  const std::vector<std::string> inProgress = dir.files();
  ASSERT_EQ(inProgress.size(), 1u);

  const std::time_t now = std::time(nullptr);
  // The rows fence in two limits. A file whose writer has ended stays after 1 minute and goes
  // after 11; one whose writer is running stays after 11 minutes and goes after 25 hours.
  struct Case {
    std::string writer;
    std::time_t unchangedFor;
    bool removed;
  } cases[] = {
      {gone, 11 * 60, true},          // its writer ended, and it has not changed since
      {gone, 60, false},              // a writer on another machine may still be at it
      {running, 11 * 60, false},      // its writer is still running
      {running, 25 * 60 * 60, true},  // a day: whatever its name says
      {"0", 11 * 60, false},          // a name that names no process
  };
  std::vector<std::string> expected = inProgress;
  for (const auto& c : cases) {
    // The row number at the end keeps the names apart, since several rows share a writer.
    const std::string name =
        ".tovrin-" + c.writer + "-0badf00d-" + std::to_string(&c - cases) + ".part";
    std::ofstream(dir.path() / name) << "x";
    // The first entry is the access time and the second the time of the last change. Only the
    // second is moved back, as it tells how long the file has been left alone.
    const timespec times[2] = {{now, 0}, {now - c.unchangedFor, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() / name).c_str(), times, 0), 0) << name;
    if (!c.removed) expected.push_back(name);
  }
  removeAbandonedTempFiles(dir.folder());
  // The list from files() is compared as it comes, so this relies on its names being in sorted
  // order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.files(), expected);

  // The writer's file is fresh and its process is running, so the clean-up must have left it fit
  // to be finished.
  ASSERT_TRUE(writing.commit("h-19700101-000000-2.jpg").ok());
  EXPECT_EQ(test::readFile(dir.path() / "h-19700101-000000-2.jpg"), "partial");
}

TEST(VideoAddress, FollowsTheDetailPagePattern) {
  using namespace std::string_literals;
  // The rows pin a strict form: the name in exactly this case, one blank character on each side of
  // the equals sign, then the quoted value and a semicolon. Space, tab, CR, LF and form feed count
  // as blanks, a vertical tab does not, and neither two blanks nor none will do.
  struct Case {
    // The value runs to the last quote and semicolon on its line, so a";b";c gives a";b. It may
    // hold a CR or a NUL but no LF. It needs at least one character, so an empty first assignment
    // gives way to the second one.
    std::string page;
    // Empty when nothing in the page fits.
    std::string address;
  } cases[] = {
      {"var playData_HURL = \"http://a/v.mp4\";", "http://a/v.mp4"},
      {"x\nvar playData_HURL\t=\t\"a\";", "a"},
      {"var playData_HURL\r=\n\"a\";", "a"},
      {"var playData_HURL\f= \"a\";", "a"},
      {"var playData_HURL\v= \"a\";", ""},
      {"var playData_HURL  = \"a\";", ""},
      {"var playData_HURL=\"a\";", ""},
      {"var playData_hurl = \"a\";", ""},
      {"var playData_HURL = \"a\"", ""},
      {"var playData_HURL = \"a\n\";", ""},
      {"var playData_HURL = \"a\";b\";c\nd\";", "a\";b"},
      {"var playData_HURL = \"a\rb\";\r\n", "a\rb"},
      {"var playData_HURL = \"\";", ""},
      {"var playData_HURL = \"\";\nvar playData_HURL = \"second\";", "second"},
      {"var playData_HURL = \"first\";\nvar playData_HURL = \"second\";", "first"},
      {"var playData_HURL = \"\";x\";", "\";x"},
      {"var playData_HURL = \"a\0b\";"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    // PrintToString() shows control characters as escapes, so a failing row with a CR or a NUL in
    // it stays readable.
    EXPECT_EQ(findVideoAddress(c.page), c.address) << testing::PrintToString(c.page);
  }
}

TEST(MediaFileName, UsesTheLocalZone) {
  struct Case {
    // POSIX zone strings count hours west of UTC, so the sign looks reversed: KST-9 is nine hours
    // ahead and turns 00:00 into 09:00, while EST5 is five behind and turns 09:05:03 into
    // 04:05:03.
    const char* zone;
    std::int64_t createdAt;
    const char* stamp;
  } cases[] = {
      {"UTC", 0, "19700101-000000"},
      {"KST-9", 0, "19700101-090000"},
      {"UTC", kJuly, "20190701-090503"},
      {"EST5", kJuly, "20190701-040503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    setenv("TZ", c.zone, 1);
    tzset();
    auto name = mediaFileName("h", c.createdAt, "p", "jpg");
    ASSERT_TRUE(name.ok()) << name.error().message;
    EXPECT_EQ(name.value(), std::string("h-") + c.stamp + "-p.jpg") << c.zone;
  }
  // The zone outlives this test, and other tests in the same process expect stamps in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
}

// Milliseconds before 1970 floor to the second they fall in; a time whose year the name cannot
// hold in four digits is an error, not a name.
TEST(MediaFileName, TimesBefore1970AndOutOfRange) {
  // This test is outside the fixture, so it cannot count on SetUpTestSuite having set the zone.
  setenv("TZ", "UTC", 1);
  tzset();
  // Plain integer division would round -1 / 1000 to 0 and give a stamp in 1970. Rounding down
  // gives second -1, which is 23:59:59 the day before; -1000 falls in that same second and -1001
  // in the one before it.
  struct Case {
    std::int64_t createdAt;
    // The years 0000 and 9999 are the outermost that fit. The first two null rows lie one
    // millisecond beyond each end, so a limit that is off by one shows up.
    const char* stamp;  // null: an error
  } cases[] = {
      {999, "19700101-000000"},
      {-1, "19691231-235959"},
      {-999, "19691231-235959"},
      {-1000, "19691231-235959"},
      {-1001, "19691231-235958"},
      {-86400000, "19691231-000000"},
      {-62167219200000, "00000101-000000"},  // the first millisecond of year 0
      {253402300799999, "99991231-235959"},  // the last one of year 9999
      {-62167219200001, nullptr},
      {253402300800000, nullptr},
      {std::numeric_limits<std::int64_t>::min(), nullptr},
      {std::numeric_limits<std::int64_t>::max(), nullptr},
  };
  // The smallest and largest 64-bit values go the same way as the others, so the conversion must
  // reach its range error without overflowing first.
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    auto name = mediaFileName("h", c.createdAt, "p", "jpg");
    if (c.stamp) {
      ASSERT_TRUE(name.ok()) << c.createdAt << ": " << name.error().message;
      EXPECT_EQ(name.value(), std::string("h-") + c.stamp + "-p.jpg") << c.createdAt;
    } else {
      ASSERT_FALSE(name.ok()) << c.createdAt << ": " << name.value();
      EXPECT_NE(name.error().message.find("out of range"), std::string::npos)
          << c.createdAt << ": " << name.error().message;
    }
  }
}

}  // namespace
}  // namespace tovrin
