#include "download.h"

#include "diag.h"
#include "http.h"
#include "media_file.h"

namespace tovrin {
namespace {

// A detail page is an HTML page; anything this large is not one.
constexpr std::size_t kMaxDetailPageBytes = 64u << 20;

std::string mediaCookie(const std::string& cookie) {
  return serviceCookie(cookie) + "; MAIN=FILE%5FReferer=True";
}

// The body has arrived whole: it goes under the post's file name.
Status saveAs(MediaFile& file, const Post& post, const std::string& extension) {
  auto name = mediaFileName(post.HomeID, post.CreatedAt, post.ID, extension);
  if (!name) return name.error();
  return file.commit(name.value());
}

}  // namespace

Downloader::Downloader(const API& api, std::string folderPath)
    : api_(api), folderPath_(std::move(folderPath)) {}

Downloader NewDownloader(const API& api, std::string folderPath) {
  return Downloader(api, std::move(folderPath));
}

Status Downloader::DownloadPhoto(Post post) const {
  std::string extension(afterLastDot(post.SummaryModel.Image));
  if (extension == "swf") return {};  // Flash content is not saved
  diagWrite("download... " + escapeControls(post.ID) + " \n");

  http::Request request;
  request.url = post.SummaryModel.Image;
  request.cookie = mediaCookie(api_.Cookie());
  request.cookieScope = &api_.ServiceScope();
  request.stop = api_.StopToken();
  MediaFile file(folderPath_);
  auto head = http::Client(api_.Settings().http).fetch(request, file);
  if (!head) return head.error();
  if (head->status != 200) return {};

  // Only the text after the header's last "." is taken: a closing quotation mark or a
  // parameter after the file name stays in the extension, as the service sent it.
  if (auto disposition = http::findHeader(head->headers, "Content-Disposition");
      disposition && !disposition->empty()) {
    extension = std::string(afterLastDot(*disposition));
  }
  return saveAs(file, post, extension);
}

Status Downloader::DownloadVideo(Post post) const {
  const http::Client client(api_.Settings().http);
  http::Request page;
  page.url = post.DetailPage(api_.Settings().base);
  page.cookie = serviceCookie(api_.Cookie());
  page.cookieScope = &api_.ServiceScope();
  page.maxBody = kMaxDetailPageBytes;
  page.stop = api_.StopToken();
  auto detail = client.get(page);
  if (!detail) return detail.error();
  std::string address;
  if (detail->head.status == 200) address = findVideoAddress(detail->body);

  diagWrite("download... " + escapeControls(post.ID) + " \n");
  if (address.empty()) return Error{"GET \"\": no video address in the detail page"};
  http::Request request;
  request.url = address;
  request.cookie = mediaCookie(api_.Cookie());
  request.cookieScope = &api_.ServiceScope();
  request.stop = api_.StopToken();
  MediaFile file(folderPath_);
  auto head = client.fetch(request, file);
  if (!head) return head.error();
  if (head->status != 200) return {};

  std::string_view withoutQuery(address);
  withoutQuery = withoutQuery.substr(0, withoutQuery.find('?'));
  return saveAs(file, post, std::string(afterLastDot(withoutQuery)));
}

}  // namespace tovrin
