// The words of a run's desktop notice.

#include "messages/notice_lines.h"

#include <gtest/gtest.h>

namespace tovrin::messages {
namespace {

// Checks the summary and body of a desktop notice against a table of cases, one parameterized test
// run per row. The summary names the home and only the weightiest finding, while the body puts
// each finding on its own line. The rows rank them: failure, posts not saved, backup without
// login, then an old last full backup.
struct WordsCase {
  const char* name;
  notify::Notice notice;
  // Passed to the body only; the summary never sees them.
  std::vector<std::string> reasons;
  std::string summary;
  std::string body;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its name,
// not as raw bytes.
void PrintTo(const WordsCase& c, std::ostream* os) {
  *os << c.name;
}

class noticeWords : public testing::TestWithParam<WordsCase> {};

TEST_P(noticeWords, SayTheWeightiestFirst) {
  const WordsCase& c = GetParam();
  EXPECT_EQ(noticeSummary(c.notice, "홍길동"), c.summary);
  EXPECT_EQ(noticeBody(c.notice, c.reasons), c.body);
}

// The trailing space and newline are deliberate: the expected bodies have neither, so each reason
// must be trimmed before being joined by a single newline.
const std::vector<std::string> kReasons = {"미니홈피 사진첩을 읽을 수 없습니다. \n",
                                           "연결할 수 없습니다 (refused) \n"};

INSTANTIATE_TEST_SUITE_P(
    notice, noticeWords,
    testing::Values(
        WordsCase{"Failed",
                  {true, 0, false, {}},
                  kReasons,
                  "Tovrin: 홍길동 백업 실패",
                  "미니홈피 사진첩을 읽을 수 없습니다.\n연결할 수 없습니다 (refused)"},
        WordsCase{"FailedLongAgo",
                  {true, 0, false, 20},
                  kReasons,
                  "Tovrin: 홍길동 백업 실패",
                  "미니홈피 사진첩을 읽을 수 없습니다.\n연결할 수 없습니다 (refused)\n"
                  "마지막 전체 백업이 20일 전입니다"},
        // The lines of why are the failed run's: a run that did not fail has none to show.
        WordsCase{"NotSaved",
                  {false, 3, false, {}},
                  kReasons,
                  "Tovrin: 홍길동 저장하지 못한 게시물 3개",
                  "저장하지 못한 게시물 3개"},
        WordsCase{"NotSavedWithoutTheLogin",
                  {false, 1, true, {}},
                  {},
                  "Tovrin: 홍길동 저장하지 못한 게시물 1개",
                  "저장하지 못한 게시물 1개\n로그인 없이 백업했습니다: 비공개 게시물은 받지 "
                  "않았습니다"},
        WordsCase{"WithoutTheLogin",
                  {false, 0, true, {}},
                  {},
                  "Tovrin: 홍길동 로그인 없이 백업했습니다",
                  "로그인 없이 백업했습니다: 비공개 게시물은 받지 않았습니다"},
        WordsCase{"Old",
                  {false, 0, false, 15},
                  {},
                  "Tovrin: 홍길동 마지막 전체 백업이 15일 전입니다",
                  "마지막 전체 백업이 15일 전입니다"}));

}  // namespace
}  // namespace tovrin::messages
