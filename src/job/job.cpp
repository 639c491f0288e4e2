#include "job/job.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/diag.h"
#include "core/download.h"
#include "core/logger.h"
#include "core/media_file.h"
#include "core/text.h"

namespace tovrin::app {
namespace {

// The service gets at most this many media requests from one job at a time.
constexpr std::size_t kDownloadSlots = 10;

void returnToIdle(const JobContext& ctx, const char* line) {
  ctx.gui.post([log = &ctx.logBox, button = &ctx.downloadButton, line] {
    if (line) log->append(line);
    button->setText(kIdleButtonText);
    button->enable();
  });
}

// One worker: takes posts in list order until none are left. Holding a worker is holding one
// of the download slots.
void work(const std::vector<Post>& posts, std::atomic<std::size_t>& next,
          const Downloader& downloader, const JobContext& ctx) {
  const Logger logger(ctx.gui, ctx.logBox);
  for (;;) {
    std::size_t i = next.fetch_add(1);
    if (i >= posts.size() || ctx.stop.stop_requested()) return;
    const Post post = posts[i];
    logger.log("[" + post.id + "] - 다운로드 시작 \n");
    if (post.hasPhoto()) {
      (void)ctx.reporter.event("download", "photo", post.id);
      if (Status s = downloader.downloadPhoto(post); !s) {
        if (ctx.stop.stop_requested()) return;
        logger.log("[" + post.id + "] - 손상된 파일 ㅠ_ㅠ \n");
        diagWrite(escapeControls(s.error().message) + "\n");
      }
    }
    if (post.hasVideo()) {
      (void)ctx.reporter.event("download", "video", post.id);
      if (Status s = downloader.downloadVideo(post); !s) {
        if (ctx.stop.stop_requested()) return;
        logger.log("[" + post.id + "] - 손상된 파일  ㅠ_ㅠ \n");
        diagWrite(escapeControls(s.error().message) + "\n");
      }
    }
    if (ctx.stop.stop_requested()) return;
    logger.log("[" + post.id + "] - 다운로드 완료 \n");
  }
}

}  // namespace

Status makeFolders(const std::string& path, mode_t mode) {
  if (path.find('\0') != std::string::npos) return Error{"mkdir: the path holds a NUL"};
  for (std::size_t at = 1;; ++at) {
    at = path.find('/', at);
    std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return Error{text::errnoText("mkdir " + prefix, errno)};
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error{"mkdir " + path + ": not a folder"};
  }
  return {};
}

Status runBackup(const std::string& homeID, const std::string& cookie, const JobContext& ctx) {
  const std::string folder = homeFolder(homeID);
  if (Status made = makeFolders(folder, kFolderMode); !made) {
    returnToIdle(ctx, nullptr);
    return made;
  }
  removeAbandonedTempFiles(folder + "/");

  ServiceClient api(homeID, ctx.service);
  api.setLogger(Logger(ctx.gui, ctx.logBox));
  if (!cookie.empty()) api.setCookie(cookie);
  api.setStopToken(ctx.stop);

  PostListResult listed = api.listPosts("", 0, {});
  if (ctx.stop.stop_requested()) return Error{"stopped"};
  if (listed.error) {
    returnToIdle(ctx, "미니홈피 사진첩을 읽을 수 없습니다. \n");
    return *listed.error;
  }

  const std::vector<Post>& posts = listed.posts;
  const std::size_t total = posts.size();
  ctx.gui.post([reporter = &ctx.reporter, log = &ctx.logBox, total] {
    (void)reporter->event("download", "total", std::to_string(total));
    log->append("다운로드를 시작합니다.. 총 " + std::to_string(total) + " posts \n");
  });

  const Downloader downloader(api, folder + "/");
  {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < std::min(kDownloadSlots, total); ++w) {
      workers.emplace_back([&] { work(posts, next, downloader, ctx); });
    }
  }  // joins every worker
  if (ctx.stop.stop_requested()) return Error{"stopped"};

  ctx.gui.post([reporter = &ctx.reporter, log = &ctx.logBox, button = &ctx.downloadButton] {
    button->setText(kIdleButtonText);
    button->enable();
    log->append("다운로드가 완료되었습니다. \n");
    (void)reporter->event("download", "complete", "");
  });
  return {};
}

}  // namespace tovrin::app
