#include "messages/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::messages {
namespace {

// What one event showed: its log lines, and its diagnostics piece by piece.
struct Shown : LineSink {
  void logLine(std::string line) override { log.push_back(std::move(line)); }
  void diagnostic(std::string_view text) override { diag.emplace_back(text); }
  std::vector<std::string> log;
  std::vector<std::string> diag;
};

Shown show(const job::Event& event) {
  Shown shown;
  render(event, shown);
  return shown;
}

Post post(std::string id, std::string type, std::string mediaType, std::string image = "") {
  Post p;
  p.id = std::move(id);
  p.homeID = "h";
  p.title = "t<" + p.id + ">";
  p.summary.type = std::move(type);
  p.summary.mediaType = std::move(mediaType);
  p.summary.image = std::move(image);
  p.createdAt = 1561971903000;
  return p;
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
  struct Case {
    const char* name;
    job::Event event;
    Lines log;
    Lines diag;
  } cases[] = {
      {"list complete", job::ListComplete{3}, {"다운로드를 시작합니다.. 총 3 posts \n"}, {}},
      {"post started", job::PostStarted{"p1"}, {"[p1] - 다운로드 시작 \n"}, {}},
      {"transfer started", job::TransferStarted{"p1", MediaKind::video}, {}, {"download... p1 \n"}},
      {"a transfer of service text is escaped on standard output",
       job::TransferStarted{"p\x1b[2J", MediaKind::photo},
       {},
       {"download... p\\x1b[2J \n"}},
      {"photo failed",
       job::MediaFinished{"p1", MediaKind::photo, Error{ErrorKind::network, "GET u: cut\x07"}},
       {"[p1] - 손상된 파일 ㅠ_ㅠ \n"},
       {"GET u: cut\\x07\n"}},
      {"video failed",
       job::MediaFinished{"p1", MediaKind::video, Error{ErrorKind::badAnswer, "no address"}},
       {"[p1] - 손상된 파일  ㅠ_ㅠ \n"},
       {"no address\n"}},
      {"saved", job::MediaFinished{"p1", MediaKind::photo, SavedFile{"/f/p1.png", 9}}, {}, {}},
      {"skipped", job::MediaFinished{"p1", MediaKind::photo, Skipped{"Flash"}}, {}, {}},
      {"post finished", job::PostFinished{"p1", {}}, {"[p1] - 다운로드 완료 \n"}, {}},
      {"bytes", job::BytesReceived{"p1", MediaKind::photo, 10}, {}, {}},
      {"run finished", job::RunFinished{}, {"다운로드가 완료되었습니다. \n"}, {}},
      {"list unreadable",
       job::RunFailed{job::RunStep::listing, Error{ErrorKind::badAnswer, "x"}},
       {"미니홈피 사진첩을 읽을 수 없습니다. \n"},
       {}},
      {"folder not made",
       job::RunFailed{job::RunStep::folder, Error{ErrorKind::disk, "x"}},
       {},
       {}},
      {"stopped", job::RunStopped{}, {}, {}},
  };
  for (const auto& c : cases) {
    Shown shown = show(c.event);
    EXPECT_EQ(shown.log, c.log) << c.name;
    EXPECT_EQ(shown.diag, c.diag) << c.name;
  }
}

}  // namespace
}  // namespace tovrin::messages
