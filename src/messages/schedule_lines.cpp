/*
 * Turns the results of schedule operations into Korean text for the user, returning strings and
 * printing nothing. The small helpers at the top word one piece each (frequency, homes, folder,
 * time, a home's last run), and the functions below them join those pieces into whole messages.
 * Refusals and argument errors come back without a newline, while the reports and the file failure
 * end each line with one, so a caller must treat the two kinds differently. No state is kept
 * between calls.
 */
#include "messages/schedule_lines.h"

#include <ctime>

#include "core/text.h"

namespace tovrin::messages {
namespace {

std::string frequencyText(schedule::Frequency frequency) {
  // Anything but weekly reads as daily, so a new frequency needs its own case here or it is
  // announced as daily.
  return frequency == schedule::Frequency::weekly ? "매주" : "매일";
}

std::string homesText(const schedule::Plan& plan) {
  std::string text;
  for (const std::string& home : plan.homes) {
    if (!text.empty()) text += ", ";
    text += home;
  }
  return text;
}

std::string folderLine(const schedule::Plan& plan) {
  return "저장 폴더: " + (plan.output ? *plan.output : std::string("바탕 화면의 tovrin/images")) +
         " \n";
}

std::string resultText(catalog::KeptRunResult result) {
  switch (result) {
    case catalog::KeptRunResult::saved:
      return "모두 저장됨";
    case catalog::KeptRunResult::incomplete:
      return "일부 저장하지 못함";
    case catalog::KeptRunResult::failed:
      return "실패";
    case catalog::KeptRunResult::stopped:
      return "중단됨";
    // Shares the wording below with any value outside the named ones.
    case catalog::KeptRunResult::other:
      break;
  }
  return "알 수 없음";
}

// "2027-01-01 03:12", in local time.
std::string timeText(std::int64_t millis) {
  auto local = text::localTimeOf(millis);
  if (!local) return "?";
  char stamp[32];
  // With a four-digit year the stamp takes 16 characters and a terminator, well within the buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local.value());
  return stamp;
}

std::string homeLine(const schedule::HomeRuns& home) {
  const std::string head = "  " + home.homeID + ": ";
  // Two layers are opened in order: an error means the record could not be read, an empty value
  // inside a success means no run yet. Only after both checks may the run be dereferenced.
  if (!home.last)
    return head + "마지막 실행을 읽을 수 없습니다 (" + home.last.error().message + ") \n";
  if (!home.last.value()) return head + "아직 예약 실행 기록이 없습니다 \n";
  const catalog::KeptRun& run = *home.last.value();
  return head + "마지막 실행 " + timeText(run.startedAt) + ", " + resultText(run.result) +
         " (저장 " + std::to_string(run.saved) + ", 건너뜀 " + std::to_string(run.skipped) +
         ", 실패 " + std::to_string(run.notSaved) + ") \n";
}

// What the scheduler's tool said, on one line in parentheses; nothing when it said nothing.
std::string saidText(const std::string& said) {
  std::string line;
  // Going byte by byte is fine for UTF-8, whose multibyte characters never contain a newline or
  // carriage return byte. "a\r\nb" comes out as " (a / b)", its leading space joining it to the
  // sentence before.
  for (const char c : text::trimSpace(said)) {
    if (c == '\n') {
      line += " / ";
    } else if (c != '\r') {
      line += c;
    }
  }
  return line.empty() ? line : " (" + line + ")";
}

}  // namespace

std::string scheduleRefusalLine(schedule::Refusal refusal) {
  switch (refusal) {
    case schedule::Refusal::noHome:
      return "예약할 홈 ID를 주십시오";
    case schedule::Refusal::emptyHome:
      return "홈 ID가 비어 있습니다";
    case schedule::Refusal::controlInHome:
      return "홈 ID에 줄바꿈 같은 제어 문자가 있어 예약할 수 없습니다";
    case schedule::Refusal::controlInFolder:
      return "저장 폴더에 줄바꿈 같은 제어 문자가 있어 예약할 수 없습니다";
    case schedule::Refusal::relativeFolder:
      return "예약할 때는 저장 폴더를 /로 시작하는 절대 경로로 주십시오";
  }
  return "예약할 수 없습니다";
}

std::string scheduleWordLine(const std::string& word) {
  return "--schedule 다음에는 daily, weekly, off 중 하나를 주십시오 (\"" + word + "\"는 아닙니다)";
}

std::string scheduleOtherOptionLine() {
  return "--schedule에는 --output 말고 다른 옵션을 함께 줄 수 없습니다";
}

std::string scheduleOffHomesLine() {
  return "--schedule off에는 홈 ID를 주지 않습니다: 예약은 하나뿐이며 통째로 지웁니다";
}

std::string scheduleWordMissingLine() {
  return "--schedule 다음에는 daily, weekly, off 중 하나를 주십시오";
}

std::string installedLines(const schedule::Plan& plan, const schedule::Installed& installed) {
  std::string text = frequencyText(plan.frequency) + " 백업을 예약했습니다: " + homesText(plan) +
                     " \n" + folderLine(plan);
  for (const std::string& file : installed.files) text += "예약 파일: " + file + " \n";
  // The files are listed even when this fails, since they are already written and only the turning
  // on is left to the user.
  if (!installed.turnedOn) {
    text +=
        "예약 파일은 썼지만 예약을 켜지 못했습니다. 사용자 서비스 관리자에 연결할 수 "
        "없습니다." +
        saidText(installed.said) +
        " \n"
        "로그인한 세션에서 다음 명령으로 켜십시오: " +
        installed.turnOn + " \n";
  }
  return text;
}

std::string removedLines(const schedule::Removed& removed) {
  // With no files removed, the told flag is not looked at and no command is suggested.
  if (removed.files.empty()) return "예약된 백업이 없습니다. \n";
  std::string text = "예약된 백업을 지웠습니다. \n";
  for (const std::string& file : removed.files) text += "지운 파일: " + file + " \n";
  if (!removed.told) {
    text += "사용자 서비스 관리자에 알리지 못했습니다." + saidText(removed.said) +
            " \n"
            "로그인한 세션에서 다음 명령을 실행하십시오: " +
            removed.tell + " \n";
  }
  return text;
}

std::string shownLines(const schedule::Shown& shown) {
  if (!shown.plan) return "예약된 백업이 없습니다. \n";
  const schedule::Plan& plan = *shown.plan;
  std::string text = "예약된 백업: " + frequencyText(plan.frequency) + " \n" + folderLine(plan);
  text += "다음 실행: " + (shown.next.empty() ? std::string("알 수 없음") : shown.next) + " \n";
  text += "홈: \n";
  // Each home carries its own result, so one unreadable record gives one error line and the others
  // still appear.
  for (const schedule::HomeRuns& home : shown.homes) text += homeLine(home);
  return text;
}

std::string scheduleFailedLine(const Error& error) {
  return "예약 파일을 다룰 수 없습니다: " + error.message + " \n";
}

}  // namespace tovrin::messages
