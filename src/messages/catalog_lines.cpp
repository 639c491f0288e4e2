#include "messages/catalog_lines.h"

#include "messages/album_words.h"
#include "messages/progress.h"

namespace tovrin::messages {
namespace {

std::string unreadableLine(const Error& error) {
  return "이 홈의 카탈로그를 읽을 수 없습니다. (" + failureWord(error) + ") \n";
}

}  // namespace

std::string catalogOpenLine(const Error& error) {
  switch (error.kind) {
    case ErrorKind::inUse:
      return "다른 실행이 이 홈을 저장하고 있습니다. 그 실행이 끝난 뒤에 다시 시도하세요. \n";
    case ErrorKind::tooNew:
      return "이 홈의 카탈로그는 더 새로운 버전의 Tovrin이 만들었습니다. 새 버전으로 "
             "실행하세요. \n";
    case ErrorKind::busy:
      return "다른 프로그램이 카탈로그를 쓰고 있어 기다렸지만 끝나지 않았습니다. 그 프로그램을 "
             "닫은 뒤에 다시 시도하세요. \n";
    default:
      return "카탈로그를 쓸 수 없어 사진과 동영상만 저장합니다. (" + failureWord(error) + ") \n";
  }
}

std::string catalogSetAsideLine(const std::string& path) {
  return "손상된 카탈로그를 쓸 수 없어 " + path + " (으)로 옮겨 두고 새로 만듭니다. \n";
}

std::string catalogWaitLine() {
  return "다른 프로그램이 카탈로그를 쓰고 있습니다. 끝나기를 기다립니다.. \n";
}

std::string catalogWriteLine() {
  return "카탈로그에 기록하지 못했습니다. 사진과 동영상은 저장되었습니다. \n";
}

std::string sidecarFailureLine(std::size_t count) {
  return "사진 정보 파일 " + std::to_string(count) + "개를 저장하지 못했습니다. \n";
}

std::string verifyOpenLine(const Error& error) {
  return catalog::refusesRun(error) ? catalogOpenLine(error) : unreadableLine(error);
}

std::string verifyStartLine(std::size_t files) {
  return "저장된 파일을 확인합니다.. 총 " + std::to_string(files) + " files \n";
}

std::string verifyProblemLine(const catalog::VerifyProblem& problem) {
  const char* what = " - 바뀐 파일 \n";
  if (problem.result == catalog::CheckResult::missing) what = " - 없는 파일 \n";
  if (problem.result == catalog::CheckResult::unconfirmed) what = " - 디스크 확인 안 된 파일 \n";
  return "[" + problem.postID + "] " + problem.name + what;
}

std::string verifyStatusText(const catalog::VerifyProgress& progress) {
  return "확인 " + std::to_string(progress.filesDone) + "/" + std::to_string(progress.files) +
         " · " + byteText(progress.bytesDone) + "/" + byteText(progress.bytes);
}

std::string verifySummaryLine(const catalog::VerifyReport& report) {
  std::string line = "온전 " + std::to_string(report.whole) + ", 없음 " +
                     std::to_string(report.missing) + ", 바뀜 " + std::to_string(report.changed);
  // Only where there are any: the line stays as users know it otherwise.
  if (report.unconfirmed > 0) line += ", 확인 안 됨 " + std::to_string(report.unconfirmed);
  return line + " \n";
}

std::string verifyNotRecordedLine() {
  return "카탈로그에 쓸 수 없어 확인한 결과를 기록하지 못했습니다. \n";
}

std::string verifyUnknownMediaLine(std::size_t media) {
  return "카탈로그에 저장된 파일이 없지만 폴더에는 파일 " + std::to_string(media) +
         "개가 있습니다. 카탈로그가 온전하지 않아 확인할 수 없습니다. \n";
}

void renderCheck(const catalog::CheckEvent& event, LineSink& out) {
  if (std::holds_alternative<catalog::CheckNeverBackedUp>(event)) {
    out.logLine("이 홈은 아직 백업한 적이 없습니다. \n");
  } else if (std::holds_alternative<catalog::CheckWaiting>(event)) {
    out.logLine(catalogWaitLine());
  } else if (const auto* refused = std::get_if<catalog::CheckRefused>(&event)) {
    out.logLine(verifyOpenLine(refused->error));
    rawText(refused->error.message, out);
  } else if (const auto* started = std::get_if<catalog::CheckStarted>(&event)) {
    out.logLine(verifyStartLine(started->files));
  } else if (const auto* finished = std::get_if<catalog::CheckFinished>(&event)) {
    for (const catalog::VerifyProblem& problem : finished->report.problems) {
      out.logLine(verifyProblemLine(problem));
    }
    if (finished->report.unknownMedia > 0) {
      out.logLine(verifyUnknownMediaLine(finished->report.unknownMedia));
      return;
    }
    out.logLine(verifySummaryLine(finished->report));
    if (!finished->recorded) out.logLine(verifyNotRecordedLine());
  } else if (const auto* failed = std::get_if<catalog::CheckFailed>(&event)) {
    // A check the program stopped has nothing to tell: whoever stopped it knows.
    if (failed->error.kind != ErrorKind::stopped) {
      out.logLine(unreadableLine(failed->error));
      rawText(failed->error.message, out);
    }
  }
}

}  // namespace tovrin::messages
