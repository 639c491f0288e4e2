// A service that misbehaves: what is saved, returned and printed stays sound.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <zlib.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "core/api.h"
#include "core/download.h"
#include "core/http.h"
#include "support/capture.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin {
namespace {

// Saved or skipped is success here; only the error matters.
Status asStatus(const MediaOutcome& outcome) {
  // A skipped photo comes back as ok too, so a test that needs a file has to look for it in the
  // folder itself.
  if (const Error* error = failureOf(outcome)) return *error;
  return {};
}

// Compresses the whole string in one deflate call. This works because the output buffer is sized
// for the worst case up front, so Z_FINISH needs no loop to drain it.
std::string gzipOf(const std::string& data) {
  // Zeroing the struct leaves zalloc, zfree and opaque null, which makes zlib use its own
  // allocator; deflateInit2 reads them.
  z_stream z{};
  // Adding 16 to the window bits of 15 asks zlib for a gzip header and trailer instead of its own
  // format, to match the Content-Encoding the test sends.
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // The bound depends on the stream's settings, so it has to be asked for after deflateInit2.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts off the unused part of the worst-case buffer; trailing zero bytes would otherwise be sent
  // after the gzip data.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Spaces are legal between JSON tokens, so the text alone gives a parser no early reason to stop.
// The error has to come from the limit on the decoded size, which is why the message is checked
// for "larger than".
TEST(HostileService, ACompressionBombPageFailsWithoutEatingMemory) {
  test::TestServer server;
  // 100 MiB of spaces after a valid start: a few hundred KiB on the wire.
  std::string bomb = gzipOf(R"({"postList":[)" + std::string(100u << 20, ' '));
  server.routes().Get("/home/h/posts", [&](const httplib::Request&, httplib::Response& res) {
    // The body is compressed already, so the header is set by hand; without it the client would
    // take the gzip bytes for the page itself.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "application/json");
  });
  server.start();
  ServiceSettings settings;
  settings.base = server.base();
  auto result = ServiceClient("h", settings).listPosts("", 0, {});
  ASSERT_TRUE(result.error.has_value());
  EXPECT_NE(result.error->message.find("larger than"), std::string::npos) << result.error->message;
}

TEST(HostileService, AHugePageAndHostileTextStillGiveOneValidJsonLinePerPost) {
  test::TestServer server;
  // After C++ unescaping this holds JSON escapes (a quote, U+0000, U+001F, a newline) next to raw
  // bytes: FF and C0, which are not valid UTF-8, then E2 80 A8, which is U+2028, and 7F. The page
  // is therefore hostile both as bytes and once its strings are decoded.
  std::string nasty = "a\\\"<>&\\u0000\\u001f\xff\xc0\xe2\x80\xa8\x7f\\n";
  std::string list;
  for (int i = 0; i < 10000; ++i) {
    list += (i ? "," : "") + std::string(R"({"identity":"p)") + std::to_string(i) +
            R"(","homeId":")" + nasty + R"(","title":")" + nasty +
            R"(","summaryModel":{)"
            R"("type":"summary","media_type":"image","image":")" +
            nasty + R"(","url":")" + nasty + R"("}})";
  }
  std::string page = R"({"lastdate":1,"postList":[)" + list + "]}";
  server.routes().Get("/home/h/posts", [&](const httplib::Request& req, httplib::Response& res) {
    // The first request has no lastid and gets all 10000 posts; a follow-up request that carries
    // one gets an object without posts, so the total stays at 10000.
    res.set_content(req.has_param("lastid") ? std::string("{}") : page, "application/json");
  });
  server.start();
  ServiceSettings settings;
  settings.base = server.base();
  // Each listed post's diagnostic line, as the pager hands the posts over.
  struct Lines final : ListingObserver {
    void pageListed(std::vector<Post> page) override {
      // The newline added here is meant to be the sole one per post. If encodePost let a decoded
      // newline through raw, the post would split into two lines, and the parse or the count below
      // would fail.
      for (const auto& post : page) text += encodePost(post) + "\n";
    }
    std::string text;
  } lines;
  ServiceClient client("h", settings);
  // The client is given a plain pointer, so the observer must live through listPosts; it is
  // declared before the client and so outlives it.
  client.setListingObserver(&lines);
  auto result = client.listPosts("", 0, {});
  ASSERT_FALSE(result.error.has_value()) << result.error->message;
  EXPECT_EQ(result.posts.size(), 10000u);
  std::istringstream read(lines.text);
  std::string line;
  int count = 0;
  while (std::getline(read, line)) {
    // With an error code, parse reports bad input instead of throwing, so the assertion can print
    // the offending line.
    boost::json::error_code ec;
    boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    ++count;
  }
  EXPECT_EQ(count, 10000);
}

TEST(HostileService, AnHttpsToHttpRedirectDropsTheCookieAndTheReferer) {
  test::TempDir dir;
  auto certificate = test::makeSelfSignedCertificate(dir.path());
  if (!certificate) GTEST_SKIP() << "openssl cannot make a certificate here";

  test::TestServer plain;
  std::string cookie = "<none>", referer = "<none>";
  plain.routes().Get("/home/h/posts", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Cookie")) cookie = req.get_header_value("Cookie");
    if (req.has_header("Referer")) referer = req.get_header_value("Referer");
    res.set_content("{}", "application/json");
  });
  plain.start();
  test::TestServer secure(*certificate);
  secure.routes().Get("/home/h/posts", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.base() + "/home/h/posts?listsize=30&homeId=h");
  });
  secure.start();

  ServiceSettings settings;
  settings.base = secure.base();
  // Makes the self-signed certificate acceptable to the client; otherwise the https request would
  // fail before any redirect was seen.
  settings.http.caFile = certificate->certFile;
  ServiceClient api("h", settings);
  api.setCookie("SECRET");
  auto result = api.listPosts("", 0, {});
  ASSERT_FALSE(result.error.has_value()) << result.error->message;
  EXPECT_EQ(cookie, "<none>");
  // The list page's Referer is the service's https page: it stays behind too.
  EXPECT_EQ(referer, "<none>");
}

TEST(HostileService, APhotoIsSavedAsTheServiceSentIt) {
  // The saved name contains a date and time, 19700101-000000 for this post, which has no date set.
  // Another time zone could shift those digits and break the expected name.
  setenv("TZ", "UTC", 1);
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> saved;  // nothing: an error and no file
  } cases[] = {
      // Curl reads what Content-Length promised and no more.
      {"shorter Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n0123456789", "01234"},
      {"longer Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n0123456789",
       std::nullopt},
      // Not second-guessed: a 200 is the photo, whatever it holds.
      {"an error page with status 200",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<html>x</html",
       "<html>x</html"},
      {"garbage", "SMTP ready\r\n\r\n", std::nullopt},
      {"no answer at all", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(&c - &cases[0]));
    // Each row gets its own folder, so the check for no files concerns this row's download and not
    // a photo saved by an earlier one.
    test::TempDir dir;
    test::RawServer server(c.answer);
    Post post;
    post.id = "p";
    post.homeID = "h";
    post.summary.image = server.base() + "/a.jpg";
    ServiceClient api("h");
    Status s = asStatus(Downloader(api, dir.folder()).downloadPhoto(post));
    if (c.saved) {
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message;
      EXPECT_EQ(test::readFile(dir.path() / "h-19700101-000000-p.jpg"), *c.saved) << c.name;
    } else {
      EXPECT_FALSE(s.ok()) << c.name;
      // A transfer that breaks off, such as 10 bytes where 50 were promised, must not leave its
      // first part behind.
      EXPECT_TRUE(dir.files().empty()) << c.name;
    }
  }
}

// A service that streams a body nobody will use (a refusal's, a redirect's): the client stops
// reading once the head is in, so the server gets rid of little more than the socket buffers.
TEST(HostileService, BodiesThatNobodyUsesAreNotRead) {
  constexpr std::size_t kEndless = 256u << 20;  // "endless", but bounded for a client that reads
  test::TestServer server;
  std::mutex mutex;
  std::condition_variable ended;
  // Written on a server thread and read by the test, so both sides hold the mutex. Empty means
  // that the current answer is still being sent.
  std::optional<std::size_t> written;  // by the last endless answer, once it has ended
  auto endless = [&](httplib::Response& res) {
    // The whole body is sent within one call of the provider, so the local count covers the full
    // answer. The loop ends when a write fails because the client has gone, or at 256 MiB if the
    // client keeps reading.
    res.set_chunked_content_provider("text/html", [&](std::size_t, httplib::DataSink& sink) {
      const std::string piece(64u << 10, 'x');
      std::size_t sent = 0;
      while (sent < kEndless && sink.write(piece.data(), piece.size())) sent += piece.size();
      {
        std::lock_guard lock(mutex);
        written = sent;
      }
      ended.notify_all();
      // False makes httplib abandon the answer, so the provider is not called again and the
      // recorded count stands.
      return false;
    });
  };
  server.routes().Get(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    endless(res);
  });
  server.routes().Get("/redirect", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/ok");
    endless(res);
  });
  server.routes().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  server.start();

  struct Case {
    const char* path;
    bool onlyOkBody;
    long status;
    std::string body;
  } cases[] = {
      {"/status/404", true, 404, ""},
      {"/status/500", true, 500, ""},
      {"/status/403", true, 403, ""},
      {"/redirect", false, 200, "fine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    {
      std::lock_guard lock(mutex);
      // Must happen before the request goes out: a count left from the previous row would satisfy
      // the wait below at once and be judged in place of this row's.
      written.reset();
    }
    http::Request request;
    request.url = server.base() + c.path;
    request.onlyOkBody = c.onlyOkBody;
    auto r = http::Client().get(request);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->head.status, c.status);
    EXPECT_EQ(r->body, c.body);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        ended.wait_for(lock, std::chrono::seconds(20), [&] { return written.has_value(); }));
    // 32 MiB leaves ample room for socket buffers, yet is an eighth of the 256 MiB that a client
    // reading to the end would take.
    EXPECT_LT(*written, 32u << 20) << "the client read on after the head";
  }
}

// Transfers that trickle: the stall rule cuts a medium that moves too little, and a list page
// has an overall limit besides, which a medium that moves does not.
TEST(HostileService, TricklingAnswersAreCutOff) {
  test::TestServer server;
  std::atomic<int> listRequests{0};
  // `bytes` every 100 ms for up to 15 s: the server's own pace, which the client has to judge.
  auto trickle = [](httplib::Response& res, std::size_t bytes, const char* type) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The provider runs after the handler has returned, so it captures its size and deadline by
    // value; references to trickle's parameters would dangle by then.
    res.set_chunked_content_provider(type, [bytes, until](std::size_t, httplib::DataSink& sink) {
      if (std::chrono::steady_clock::now() > until) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write(std::string(bytes, ' ').data(), bytes);
    });
  };
  server.routes().Get("/home/h/posts", [&](const httplib::Request&, httplib::Response& res) {
    ++listRequests;
    trickle(res, 8192, "application/json");  // 80 KiB/s, far above the stall rule
  });
  server.routes().Get("/m/slow.jpg", [&](const httplib::Request&, httplib::Response& res) {
    trickle(res, 2, "image/jpeg");  // 20 B/s
  });
  server.routes().Get("/m/steady.jpg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/jpeg", [](std::size_t offset, httplib::DataSink& sink) {
      // The offset is the number of bytes sent so far: 30 pieces of 8192 make 245760 bytes, and at
      // 100 ms each they take about three seconds.
      if (offset >= 30 * 8192) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write(std::string(8192, 'x').data(), 8192);
    });
  });
  server.start();
  ServiceSettings settings;
  settings.base = server.base();
  settings.http.stallTimeout = std::chrono::seconds(2);
  // Shorter than the two-second stall limit and the 15 seconds the server keeps going, so it is
  // this limit that ends the list page.
  settings.pageTimeout = std::chrono::seconds(1);
  settings.retry.retries = 1;
  // Returns at once instead of sleeping, so the retry adds no delay of its own; with one retry the
  // server should count two list requests.
  settings.retry.wait = [](std::chrono::milliseconds, const StopToken&) { return true; };
  ServiceClient api("h", settings);

  auto listed = api.listPosts("", 0, {});
  ASSERT_TRUE(listed.error.has_value());
  EXPECT_EQ(listed.error->kind, ErrorKind::timeout) << listed.error->message;
  EXPECT_EQ(listRequests.load(), 2) << "a page cut off is tried again";

  test::TempDir dir;
  Post post;
  post.id = "p";
  post.homeID = "h";
  post.summary.image = server.base() + "/m/slow.jpg";
  const MediaOutcome slow = Downloader(api, dir.folder()).downloadPhoto(post);
  ASSERT_NE(failureOf(slow), nullptr) << "a 20 B/s photo was saved";
  EXPECT_EQ(failureOf(slow)->kind, ErrorKind::timeout) << failureOf(slow)->message;

  // Three seconds of 80 KiB/s: longer than the page limit, and a medium has none.
  post.summary.image = server.base() + "/m/steady.jpg";
  const MediaOutcome steady = Downloader(api, dir.folder()).downloadPhoto(post);
  ASSERT_TRUE(std::holds_alternative<SavedFile>(steady)) << whyNotSaved(steady);
  EXPECT_EQ(std::get<SavedFile>(steady).bytes, 30u * 8192);
  // Both photos went to the same folder, so a single file also shows that the slow one left
  // nothing behind.
  EXPECT_TRUE(dir.files().size() == 1);
}

// Downloads into a small file system of the test's own.
class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // The tmpfs covers the temporary folder, so files written there count against its 256 KiB and
    // the machine's real disk is not filled.
    if (::mount("tovrin-test", dir_.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    // TearDown runs even after a skip, and this flag keeps it from unmounting something that was
    // not mounted.
    mounted_ = true;
    server_.routes().Get(
        R"(/m/(\d+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
          // The number in the path is the size of the answer: /m/1000.jpg gives 1000 bytes.
          res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "image/jpeg");
        });
    server_.start();
    settings_.base = server_.base();
  }
  void TearDown() override {
    server_.stop();
    // Runs before the members are destroyed, so the mount is gone when dir_ cleans up. MNT_DETACH
    // lets the unmount succeed even if something still holds the folder open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  Status photo(const std::string& id, std::size_t bytes) {
    Post post;
    post.id = id;
    post.homeID = "h";
    post.summary.image = server_.base() + "/m/" + std::to_string(bytes) + ".jpg";
    ServiceClient api("h", settings_);
    return asStatus(Downloader(api, dir_.folder()).downloadPhoto(post));
  }

  test::TempDir dir_;
  test::TestServer server_;
  ServiceSettings settings_;
  bool mounted_ = false;
};

TEST_F(DiskTest, AFullDiskLeavesNoPartialFileAndLaterPostsGoOn) {
  // 1 MiB is four times what the file system holds, so the write runs out of space partway
  // through.
  Status tooBig = photo("big", 1u << 20);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_NE(tooBig.error().message.find("No space"), std::string::npos) << tooBig.error().message;
  EXPECT_TRUE(dir_.files().empty());
  // Runs on the same full-disk mount: the 1000 bytes fit once the failed download has given its
  // space back.
  ASSERT_TRUE(photo("small", 1000).ok());
  EXPECT_EQ(dir_.files(), std::vector<std::string>{"h-19700101-000000-small.jpg"});
}

TEST_F(DiskTest, AFolderThatCannotBeWrittenIsAnError) {
  // Root, which the mount usually needs, is not stopped by permission bits, but a read-only file
  // system refuses its writes too. The remount changes the mount made in SetUp, and TearDown still
  // removes it.
  ASSERT_EQ(::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  Status s = photo("p", 10);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("Read-only"), std::string::npos) << s.error().message;
}

}  // namespace
}  // namespace tovrin
