// A service that misbehaves: what is saved, returned and printed stays sound.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <zlib.h>

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "core/api.h"
#include "core/download.h"
#include "support/capture.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin {
namespace {

// Saved or skipped is success here; only the error matters.
Status asStatus(const MediaOutcome& outcome) {
  if (const Error* error = failureOf(outcome)) return *error;
  return {};
}

std::string gzipOf(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(HostileService, ACompressionBombPageFailsWithoutEatingMemory) {
  test::TestServer server;
  // 100 MiB of spaces after a valid start: a few hundred KiB on the wire.
  std::string bomb = gzipOf(R"({"postList":[)" + std::string(100u << 20, ' '));
  server.routes().Get("/home/h/posts", [&](const httplib::Request&, httplib::Response& res) {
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
  std::string nasty = "a\\\"<>&\\u0000\\u001f\xff\xc0\xe2\x80\xa8\x7f\\n";
  std::string list;
  for (int i = 0; i < 10000; ++i) {
    list += (i ? "," : "") + std::string(R"({"identity":"p)") + std::to_string(i) +
            R"(","homeId":")" + nasty + R"(","title":")" + nasty + R"(","summaryModel":{)"
            R"("type":"summary","media_type":"image","image":")" + nasty + R"(","url":")" +
            nasty + R"("}})";
  }
  std::string page = R"({"lastdate":1,"postList":[)" + list + "]}";
  server.routes().Get("/home/h/posts", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.has_param("lastid") ? std::string("{}") : page, "application/json");
  });
  server.start();
  ServiceSettings settings;
  settings.base = server.base();
  // Each listed post's diagnostic line, as the pager hands the posts over.
  struct Lines final : ListingObserver {
    void pageListed(std::vector<Post> page) override {
      for (const auto& post : page) text += encodePost(post) + "\n";
    }
    std::string text;
  } lines;
  ServiceClient client("h", settings);
  client.setListingObserver(&lines);
  auto result = client.listPosts("", 0, {});
  ASSERT_FALSE(result.error.has_value()) << result.error->message;
  EXPECT_EQ(result.posts.size(), 10000u);
  std::istringstream read(lines.text);
  std::string line;
  int count = 0;
  while (std::getline(read, line)) {
    boost::json::error_code ec;
    boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    ++count;
  }
  EXPECT_EQ(count, 10000);
}

TEST(HostileService, AnHttpsToHttpRedirectDropsTheCookieAndKeepsTheFirstReferer) {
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
  settings.http.caFile = certificate->certFile;
  ServiceClient api("h", settings);
  api.setCookie("SECRET");
  auto result = api.listPosts("", 0, {});
  ASSERT_FALSE(result.error.has_value()) << result.error->message;
  EXPECT_EQ(cookie, "<none>");
  EXPECT_EQ(referer, settings.base + "/home/new/h");
}

TEST(HostileService, APhotoIsSavedAsTheServiceSentIt) {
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
      EXPECT_TRUE(dir.files().empty()) << c.name;
    }
  }
}

// Downloads into a small file system of the test's own.
class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    if (::mount("tovrin-test", dir_.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    mounted_ = true;
    server_.routes().Get(R"(/m/(\d+)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "image/jpeg");
    });
    server_.start();
    settings_.base = server_.base();
  }
  void TearDown() override {
    server_.stop();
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
  Status tooBig = photo("big", 1u << 20);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_NE(tooBig.error().message.find("No space"), std::string::npos) << tooBig.error().message;
  EXPECT_TRUE(dir_.files().empty());
  ASSERT_TRUE(photo("small", 1000).ok());
  EXPECT_EQ(dir_.files(), std::vector<std::string>{"h-19700101-000000-small.jpg"});
}

TEST_F(DiskTest, AFolderThatCannotBeWrittenIsAnError) {
  ASSERT_EQ(::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  Status s = photo("p", 10);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("Read-only"), std::string::npos) << s.error().message;
}

}  // namespace
}  // namespace tovrin
