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
  auto name = mediaFileName(post.homeID, post.createdAt, post.id, extension);
  if (!name) return name.error();
  return file.commit(name.value());
}

}  // namespace

Downloader::Downloader(const ServiceClient& api, std::string folderPath)
    : api_(api), folderPath_(std::move(folderPath)) {}

Status Downloader::downloadPhoto(Post post) const {
  std::string extension(afterLastDot(post.summary.image));
  if (extension == "swf") return {};  // Flash content is not saved
  diagWrite("download... " + escapeControls(post.id) + " \n");

  http::Request request;
  request.url = post.summary.image;
  request.cookie = mediaCookie(api_.cookie());
  request.cookieScope = &api_.cookieScope();
  request.stop = api_.stopToken();
  MediaFile file(folderPath_);
  auto head = http::Client(api_.settings().http).fetch(request, file);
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

Status Downloader::downloadVideo(Post post) const {
  const http::Client client(api_.settings().http);
  http::Request page;
  page.url = post.detailPage(api_.settings().base);
  page.cookie = serviceCookie(api_.cookie());
  page.cookieScope = &api_.cookieScope();
  page.maxBody = kMaxDetailPageBytes;
  page.stop = api_.stopToken();
  auto detail = client.get(page);
  if (!detail) return detail.error();
  std::string address;
  if (detail->head.status == 200) address = findVideoAddress(detail->body);

  diagWrite("download... " + escapeControls(post.id) + " \n");
  if (address.empty()) return Error{"GET \"\": no video address in the detail page"};
  http::Request request;
  request.url = address;
  request.cookie = mediaCookie(api_.cookie());
  request.cookieScope = &api_.cookieScope();
  request.stop = api_.stopToken();
  MediaFile file(folderPath_);
  auto head = client.fetch(request, file);
  if (!head) return head.error();
  if (head->status != 200) return {};

  std::string_view withoutQuery(address);
  withoutQuery = withoutQuery.substr(0, withoutQuery.find('?'));
  return saveAs(file, post, std::string(afterLastDot(withoutQuery)));
}

}  // namespace tovrin
