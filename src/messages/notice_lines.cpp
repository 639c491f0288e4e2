/*
 * Builds a notice's one-line summary and its longer body from the same Notice. The summary returns
 * at the first condition that holds, while the body adds a line for each one, so both share the
 * helpers that word the count and the age.
 */
#include "messages/notice_lines.h"

namespace tovrin::messages {
namespace {

std::string notSavedText(std::size_t count) {
  return "저장하지 못한 게시물 " + std::to_string(count) + "개";
}

std::string wholeBackupAgeText(std::int64_t days) {
  return "마지막 전체 백업이 " + std::to_string(days) + "일 전입니다";
}

// A run's line without the space and line break it ends with in the log.
std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

std::string noticeSummary(const notify::Notice& notice, const std::string& homeID) {
  const std::string start = "Tovrin: " + homeID + " ";
  if (notice.failed) return start + "백업 실패";
  if (notice.notSaved > 0) return start + notSavedText(notice.notSaved);
  if (notice.withoutLogin) return start + "로그인 없이 백업했습니다";
  return start + wholeBackupAgeText(notice.daysSinceWhole.value_or(0));
}

std::string noticeBody(const notify::Notice& notice, const std::vector<std::string>& reasons) {
  std::vector<std::string> lines;
  if (notice.failed) {
    // Reasons given for a run that did not fail are ignored.
    for (const std::string& reason : reasons) lines.push_back(trimmed(reason));
  }
  if (notice.notSaved > 0) lines.push_back(notSavedText(notice.notSaved));
  if (notice.withoutLogin) {
    lines.push_back("로그인 없이 백업했습니다: 비공개 게시물은 받지 않았습니다");
  }
  if (notice.daysSinceWhole) lines.push_back(wholeBackupAgeText(*notice.daysSinceWhole));
  std::string body;
  for (const std::string& line : lines) {
    // A reason made only of spaces and line breaks is empty once trimmed, and would leave a blank
    // line.
    if (line.empty()) continue;
    // Breaks go only between lines, so the body never ends with one.
    if (!body.empty()) body += '\n';
    body += line;
  }
  return body;
}

}  // namespace tovrin::messages
