#include "messages/messages.h"

#include <cerrno>
#include <ctime>

#include "core/diag.h"
#include "messages/album_words.h"
#include "messages/catalog_lines.h"

namespace tovrin::messages {
namespace {

// A page's JSON lines go out in pieces of about this many bytes, whole lines each: a call per
// line would make a listing of many pages spend its time in the kernel, and the lines of a page
// can be several times as long as the page ("<" is written as \u003c), too much to hold at once.
constexpr std::size_t kLinesPerWrite = 64u << 10;

void renderListing(const std::vector<Post>& posts, LineSink& out) {
  std::string lines;
  for (const auto& post : posts) {
    lines += encodePost(post);
    lines += '\n';
    if (lines.size() >= kLinesPerWrite) {
      out.diagnostic(lines, Diagnostic::listing);
      lines.clear();
    }
  }
  if (!lines.empty()) out.diagnostic(lines, Diagnostic::listing);
}

void renderPage(const std::vector<Post>& posts, LineSink& out) {
  if (out.wants(Diagnostic::listing)) renderListing(posts, out);
  for (const auto& post : posts) {
    if (post.hasPhoto() || post.hasVideo()) {
      out.logLine("[" + post.id + "] " + post.summary.type + " - " + post.summary.mediaType +
                  " - 데이터 수집중 \n");
    }
  }
}

// Why something could not be had from the service or the disk, in a word for each kind.
const char* reasonOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::network:
      return "연결할 수 없습니다";
    case ErrorKind::timeout:
      return "응답 시간이 초과되었습니다";
    case ErrorKind::badAnswer:
      return "응답을 해석할 수 없습니다";
    case ErrorKind::tooLarge:
      return "응답이 너무 큽니다";
    case ErrorKind::input:
      return "요청을 보낼 수 없습니다";
    case ErrorKind::disk:
    case ErrorKind::diskFull:
    case ErrorKind::unwritable:
    case ErrorKind::busy:
    case ErrorKind::damaged:
    case ErrorKind::inUse:
    case ErrorKind::tooNew:
      return "디스크에 쓸 수 없습니다";
    case ErrorKind::stopped:
      return "중단되었습니다";
  }
  return "알 수 없는 오류입니다";
}

// The words for the common errors of the system, plain enough to stand alone; nullptr for any
// other, which the error's kind words.
const char* systemWord(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
      return "권한 없음";
    case ENOSPC:
    case EDQUOT:
      return "디스크 공간 부족";
    case EROFS:
      return "읽기 전용 파일 시스템";
    case ENOENT:
      return "파일이나 폴더가 없음";
    case EIO:
      return "입출력 오류";
    default:
      return nullptr;
  }
}

void renderFailedRun(const job::RunFailed& failed, LineSink& out) {
  if (failed.step == job::RunStep::folder) {
    const std::string folder = failed.folder.empty() ? std::string() : failed.folder + " ";
    out.logLine("폴더를 만들 수 없습니다: " + folder + "(" + failureWord(failed.error) + ") \n");
    rawText(failed.error.message, out);
    return;
  }
  out.logLine("미니홈피 사진첩을 읽을 수 없습니다. \n");
  out.logLine(std::string(reasonOf(failed.error.kind)) + " \n");
  rawText(failed.error.message, out);
}

void renderFinishedRun(const job::RunFinished& finished, LineSink& out) {
  out.logLine("다운로드가 완료되었습니다. \n");
  const job::RunSummary& s = finished.summary;
  out.logLine("저장 " + std::to_string(s.saved) + ", 건너뜀 " + std::to_string(s.skipped) +
              ", 실패 " + std::to_string(s.failed) + " \n");
}

void renderFailedMedium(const job::MediaFinished& finished, LineSink& out) {
  const Error* error = failureOf(finished.outcome);
  if (!error) return;
  // The photo's and the video's lines differ by a space; kept, as users and their scripts know
  // the text.
  out.logLine("[" + finished.postID + "] - 손상된 파일" +
              (finished.kind == MediaKind::video ? "  " : " ") + "ㅠ_ㅠ \n");
  if (out.wants(Diagnostic::error)) {
    out.diagnostic(escapeControls(error->message) + "\n", Diagnostic::error);
  }
}

// One event's lines, by its type; an event that shows nothing has none.
template <class E>
void renderOne(const E&, LineSink&) {}

void renderOne(const job::PageListed& e, LineSink& out) {
  renderPage(e.posts, out);
}

void renderOne(const job::ListCutShort& e, LineSink& out) {
  if (e.error) {
    out.logLine("게시물 목록이 중간에 끊겼습니다 (" + std::string(reasonOf(e.error->kind)) +
                ") \n");
    rawText(e.error->message, out);
  } else if (e.firstPage && e.status == 404) {
    out.logLine("홈을 찾을 수 없습니다: " + e.homeID + " \n");
  } else {
    out.logLine((e.firstPage ? "게시물 목록을 받을 수 없습니다 (HTTP "
                             : "게시물 목록이 중간에 끊겼습니다 (HTTP ") +
                std::to_string(e.status) + ") \n");
  }
}

void renderOne(const job::ListTooLong& e, LineSink& out) {
  out.logLine("게시물 목록이 너무 깁니다 (게시물 " + std::to_string(e.limit) + "개에서 멈춤) \n");
}

void renderOne(const job::ListComplete& e, LineSink& out) {
  out.logLine("다운로드를 시작합니다.. 총 " + std::to_string(e.total) + " posts \n");
}

void renderOne(const job::AlreadySaved& e, LineSink& out) {
  out.logLine("[" + e.postID + "] - 이미 받은 파일 \n");
}

void renderOne(const job::PostStarted& e, LineSink& out) {
  out.logLine("[" + e.postID + "] - 다운로드 시작 \n");
}

void renderOne(const job::RetryWaiting& e, LineSink& out) {
  // Whole seconds, rounded up: a wait of 0.4 s is not "0초".
  const long long seconds = (e.delay.count() + 999) / 1000;
  out.logLine("[" + e.postID + "] - " + std::to_string(seconds) + "초 후 다시 시도 (" +
              std::to_string(e.retry) + "번째) \n");
}

void renderOne(const job::SlowDownAsked& e, LineSink& out) {
  const long long seconds = (e.wait.count() + 999) / 1000;
  out.logLine("서비스가 요청을 줄여 달라고 합니다: " + std::to_string(seconds) +
              "초 기다립니다 \n");
}

// The time the service named, in the user's own time zone, to the minute.
std::string localMinute(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  char text[32] = {};
  if (!::localtime_r(&t, &local) ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return "?";
  }
  return text;
}

std::string stillWaitingLine(std::chrono::system_clock::time_point until) {
  return "서비스가 " + localMinute(until) +
         "까지 기다려 달라고 했습니다. 그때까지 받지 않습니다. \n";
}

void renderOne(const job::WaitTooLong& e, LineSink& out) {
  out.logLine(stillWaitingLine(e.until));
}

void renderOne(const job::StillWaiting& e, LineSink& out) {
  out.logLine(stillWaitingLine(e.until));
}

void renderOne(const job::ResumeRefused& e, LineSink& out) {
  out.logLine("[" + e.postID + "] - 이어받을 수 없어 처음부터 다시 받습니다 \n");
}

void renderOne(const job::TransferStarted& e, LineSink& out) {
  if (out.wants(Diagnostic::transfer)) {
    out.diagnostic("download... " + escapeControls(e.postID) + " \n", Diagnostic::transfer);
  }
}

void renderOne(const job::MediaFinished& e, LineSink& out) {
  renderFailedMedium(e, out);
}

void renderOne(const job::PostFinished& e, LineSink& out) {
  out.logLine("[" + e.postID + "] - 다운로드 완료 \n");
}

// The failed write's own text is on standard output already, from its medium's line.
void renderOne(const job::WritesStopped& e, LineSink& out) {
  out.logLine(e.kind == ErrorKind::diskFull
                  ? std::string("디스크 공간이 부족하여 다운로드를 멈춥니다. \n")
                  : "폴더에 쓸 수 없어 다운로드를 멈춥니다. (" +
                        failureWord(Error{e.kind, e.detail, e.code}) + ") \n");
}

void renderOne(const job::ServiceUnreachable& e, LineSink& out) {
  out.logLine("서비스에 연결할 수 없어 멈춥니다 (" + failureWord(e.error) + ") \n");
  rawText(e.error.message, out);
}

void renderOne(const job::FilesSynced& e, LineSink& out) {
  if (!e.failure) return;
  if (e.unconfirmed.empty()) {
    out.logLine("디스크가 쓰기를 확인해 주지 않았습니다. (" + failureWord(*e.failure) + ") \n");
  } else {
    out.logLine("디스크가 저장을 확인해 주지 않아, 이번에 저장한 게시물 " +
                std::to_string(e.unconfirmed.size()) + "개를 저장되지 않은 것으로 셉니다. (" +
                failureWord(*e.failure) + ") \n");
  }
  rawText(e.failure->message, out);
}

void renderOne(const job::RunFinished& e, LineSink& out) {
  renderFinishedRun(e, out);
}

void renderOne(const job::RunFailed& e, LineSink& out) {
  renderFailedRun(e, out);
}

void renderOne(const job::NotLoggedIn&, LineSink& out) {
  out.logLine("로그인하지 않아 비공개 게시물은 받지 않습니다. \n");
}

void renderOne(const job::KeptLoginUnavailable& e, LineSink& out) {
  const char* why = e.trouble == job::KeptLoginTrouble::noKeyring ? "키링 서비스가 없습니다"
                    : e.trouble == job::KeptLoginTrouble::locked ? "키링이 잠겨 있습니다"
                                                                 : "키링 오류";
  out.logLine(std::string("키링을 쓸 수 없어 로그인 없이 백업합니다 (") + why + ") \n");
  rawText(e.detail, out);
}

void renderOne(const job::CatalogWaiting&, LineSink& out) {
  out.logLine(catalogWaitLine());
}

void renderOne(const job::CatalogOpened& e, LineSink& out) {
  if (!e.setAside.empty()) out.logLine(catalogSetAsideLine(e.setAside));
}

void renderOne(const job::CatalogUnusable& e, LineSink& out) {
  out.logLine(catalogOpenLine(e.error));
  rawText(e.error.message, out);
}

void renderOne(const job::CatalogRefused& e, LineSink& out) {
  out.logLine(catalogOpenLine(e.error));
  rawText(e.error.message, out);
}

void renderOne(const job::CatalogFailing& e, LineSink& out) {
  out.logLine(catalogWriteLine());
  rawText(e.detail, out);
}

void renderOne(const job::SidecarsFailed& e, LineSink& out) {
  out.logLine(sidecarFailureLine(e.count));
  rawText(e.first, out);
}

void renderOne(const job::AlbumStarted& e, LineSink& out) {
  out.logLine("앨범 페이지를 만듭니다.. 미리보기 " + std::to_string(e.thumbnails) + "장 \n");
}

void renderOne(const job::AlbumBuilt& e, LineSink& out) {
  out.logLine("앨범 페이지: " + e.report.index + " \n");
  if (!e.report.firstFailure.empty()) {
    out.logLine("미리보기를 만들지 못한 사진이 있습니다. \n");
    rawText(e.report.firstFailure, out);
  }
}

void renderOne(const job::AlbumFailed& e, LineSink& out) {
  out.logLine("앨범 페이지를 만들지 못했습니다. (" + failureWord(e.error) + ") \n");
  rawText(e.error.message, out);
}

}  // namespace

void render(const job::Event& event, LineSink& out) {
  std::visit([&out](const auto& e) { renderOne(e, out); }, event);
}

std::string stoppedSummaryLine(const job::RunSummary& soFar) {
  return "중단됨: 저장 " + std::to_string(soFar.saved) + ", 건너뜀 " +
         std::to_string(soFar.skipped) + ", 실패 " + std::to_string(soFar.failed) + " \n";
}

std::vector<std::string> notSavedLines(const job::RunSummary& summary) {
  std::vector<std::string> lines;
  // Posts never tried once the service had gone away, or had asked the run to wait, are told in
  // one line: after a stop early in a long list, one line per post would bury the lines of the
  // posts that did fail.
  std::size_t untriedForService = 0;
  for (const job::PostFailure& f : summary.notSaved) {
    if (f.reason.why == job::NotSavedWhy::notTried &&
        (f.reason.kind == ErrorKind::network || f.reason.kind == ErrorKind::busy)) {
      ++untriedForService;
      continue;
    }
    lines.push_back("[" + f.postID + "] " + notSavedReasonWords(f.reason) + "\n");
  }
  if (untriedForService > 0) {
    lines.push_back("시도하지 못한 게시물 " + std::to_string(untriedForService) + "개 \n");
  }
  return lines;
}

std::vector<std::string> planLines(const job::BackupPlan& plan) {
  std::vector<std::string> lines;
  std::size_t fresh = 0;
  std::size_t changed = 0;
  std::size_t skipped = 0;
  for (const job::PlannedPost& post : plan.posts) {
    const char* what = " - 이미 받은 파일 \n";
    if (post.plan == job::PostPlan::fresh) {
      what = " - 새 게시물 \n";
      ++fresh;
    } else if (post.plan == job::PostPlan::changed) {
      what = " - 바뀐 게시물 \n";
      ++changed;
    } else if (post.plan == job::PostPlan::skipped) {
      what = " - Flash 콘텐츠라 받지 않음 \n";
      ++skipped;
    }
    lines.push_back("[" + post.postID + "]" + what);
  }
  // The Flash posts are told only where there are some, so that the line of a home without any
  // stays as it was.
  lines.push_back("받을 게시물 " + std::to_string(fresh + changed) + "개 (새 " +
                  std::to_string(fresh) + ", 바뀜 " + std::to_string(changed) +
                  "), 이미 받은 게시물 " +
                  std::to_string(plan.posts.size() - fresh - changed - skipped) + "개" +
                  (skipped > 0 ? ", Flash 게시물 " + std::to_string(skipped) + "개" : "") + " \n");
  return lines;
}

std::string homesSummaryLine(std::size_t homes, const job::RunSummary& total) {
  return "홈 " + std::to_string(homes) + "곳: 저장 " + std::to_string(total.saved) + ", 건너뜀 " +
         std::to_string(total.skipped) + ", 실패 " + std::to_string(total.failed) + " \n";
}

std::string notSavedReasonWords(const job::NotSavedReason& reason) {
  switch (reason.why) {
    case job::NotSavedWhy::refused:
      return refusedReasonWord("HTTP " + std::to_string(reason.status));
    case job::NotSavedWhy::failed:
      return errorReasonWord(reason.kind);
    case job::NotSavedWhy::notTried:
      // Not tried while the service asked the run to wait: nothing of this program was busy.
      if (reason.kind == ErrorKind::busy) return "시도하지 않음: 서비스가 기다려 달라고 함";
      return std::string("시도하지 않음: ") + errorReasonWord(reason.kind);
    case job::NotSavedWhy::unconfirmed:
      return unconfirmedReasonWord();
  }
  return errorReasonWord(reason.kind);
}

std::string failureWord(const Error& error) {
  if (const char* word = systemWord(error.code)) return word;
  return errorReasonWord(error.kind);
}

// The log stays in the user's words, and the system's or the library's own text is still there
// to read.
void rawText(const std::string& text, LineSink& out) {
  if (!text.empty() && out.wants(Diagnostic::error)) {
    out.diagnostic(escapeControls(text) + "\n", Diagnostic::error);
  }
}

std::string homeFolderMissingLine() {
  return "사용자의 홈 폴더를 찾을 수 없습니다. \n";
}

}  // namespace tovrin::messages
