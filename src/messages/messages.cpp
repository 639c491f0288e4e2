#include "messages/messages.h"

#include <type_traits>

#include "core/diag.h"

namespace tovrin::messages {
namespace {

// A page's JSON lines go out in pieces of about this many bytes, whole lines each: a call per
// line would make a listing of many pages spend its time in the kernel, and the lines of a page
// can be several times as long as the page ("<" is written as \u003c), too much to hold at once.
constexpr std::size_t kLinesPerWrite = 64u << 10;

void renderPage(const std::vector<Post>& posts, LineSink& out) {
  std::string lines;
  for (const auto& post : posts) {
    lines += encodePost(post);
    lines += '\n';
    if (lines.size() >= kLinesPerWrite) {
      out.diagnostic(lines);
      lines.clear();
    }
  }
  if (!lines.empty()) out.diagnostic(lines);
  for (const auto& post : posts) {
    if (post.hasPhoto() || post.hasVideo()) {
      out.logLine("[" + post.id + "] " + post.summary.type + " - " + post.summary.mediaType +
                  " - 데이터 수집중 \n");
    }
  }
}

void renderFailedMedium(const job::MediaFinished& finished, LineSink& out) {
  const Error* error = failureOf(finished.outcome);
  if (!error) return;
  // The photo's and the video's lines differ by a space; kept, as users and their scripts know
  // the text.
  out.logLine("[" + finished.postID + "] - 손상된 파일" +
              (finished.kind == MediaKind::video ? "  " : " ") + "ㅠ_ㅠ \n");
  out.diagnostic(escapeControls(error->message) + "\n");
}

}  // namespace

void render(const job::Event& event, LineSink& out) {
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, job::PageListed>) {
          renderPage(e.posts, out);
        } else if constexpr (std::is_same_v<E, job::ListComplete>) {
          out.logLine("다운로드를 시작합니다.. 총 " + std::to_string(e.total) + " posts \n");
        } else if constexpr (std::is_same_v<E, job::PostStarted>) {
          out.logLine("[" + e.postID + "] - 다운로드 시작 \n");
        } else if constexpr (std::is_same_v<E, job::TransferStarted>) {
          out.diagnostic("download... " + escapeControls(e.postID) + " \n");
        } else if constexpr (std::is_same_v<E, job::MediaFinished>) {
          renderFailedMedium(e, out);
        } else if constexpr (std::is_same_v<E, job::PostFinished>) {
          out.logLine("[" + e.postID + "] - 다운로드 완료 \n");
        } else if constexpr (std::is_same_v<E, job::RunFinished>) {
          out.logLine("다운로드가 완료되었습니다. \n");
        } else if constexpr (std::is_same_v<E, job::RunFailed>) {
          if (e.step == job::RunStep::listing)
            out.logLine("미니홈피 사진첩을 읽을 수 없습니다. \n");
        }
        // BytesReceived and RunStopped show nothing.
      },
      event);
}

}  // namespace tovrin::messages
