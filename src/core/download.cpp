#include "download.h"

#include <optional>

#include "http.h"
#include "media_file.h"
#include "retry.h"

namespace tovrin {
namespace {

// A detail page is an HTML page; anything this large is not one.
constexpr std::size_t kMaxDetailPageBytes = 64u << 20;

std::string mediaCookie(const std::string& cookie) {
  return serviceCookie(cookie) + "; MAIN=FILE%5FReferer=True";
}

// The media file, counting what it is given and telling the observer as the body arrives. The
// body of an answer that will be tried again is not told: a medium saved on a retry is heard of
// as one saved at once.
class CountingFile final : public http::BodySink {
 public:
  CountingFile(const SaveFolder& folder, const Post& post, MediaKind kind,
               TransferObserver* observer, const RetryPolicy& retry, int retriesDone)
      : file(folder),
        post_(post),
        kind_(kind),
        observer_(observer),
        retry_(retry),
        retriesDone_(retriesDone) {}

  Status begin(const http::ResponseHead& head) override {
    quiet_ = willRetry(retry_, retriesDone_, head);
    return file.begin(head);
  }
  Status write(std::string_view bytes) override {
    if (Status s = file.write(bytes); !s) return s;
    received += bytes.size();
    if (observer_ && !quiet_) observer_->bytesReceived(post_, kind_, bytes.size());
    return {};
  }
  Status finish() override { return file.finish(); }

  MediaFile file;
  std::uint64_t received = 0;

 private:
  const Post& post_;
  const MediaKind kind_;
  TransferObserver* const observer_;
  const RetryPolicy& retry_;
  const int retriesDone_;
  bool quiet_ = false;
};

// Fetches one medium's bytes into the folder and, when the answer is a 200, saves them under
// the post's name with the extension that `extensionOf` finds in the answer's head.
template <class ExtensionOf>
MediaOutcome fetchMedium(const ServiceClient& api, const SaveFolder& folder,
                         TransferObserver* observer, MediaNames* names, const Post& post,
                         MediaKind kind, const std::string& address, ExtensionOf extensionOf) {
  if (observer) observer->transferStarted(post, kind);
  http::Request request;
  request.url = address;
  request.cookie = mediaCookie(api.cookie());
  request.cookieScope = &api.cookieScope();
  request.stop = api.stopToken();
  request.onlyOkBody = true;
  const http::Client client(api.settings().http);
  const RetryPolicy& retry = api.settings().retry;
  std::optional<CountingFile> body;
  auto head = withRetries(
      retry, api.stopToken(),
      [&](int retriesDone) {
        // Each try writes a temporary file of its own; the one of the try before goes first.
        body.reset();
        body.emplace(folder, post, kind, observer, retry, retriesDone);
        return api.paced([&] { return client.fetch(request, *body); });
      },
      [&](int retryNumber, std::chrono::milliseconds delay) {
        if (observer) observer->retryWaiting(post, kind, retryNumber, delay);
      });
  if (!head) return head.error();
  if (head->status != 200) return Refused{head->status};

  auto plain = mediaFileName(post.homeID, post.createdAt, post.id, extensionOf(head.value()));
  if (!plain) return plain.error();
  const std::string name = names ? names->claim(post, kind, plain.value()) : plain.value();
  const std::string earlier = names ? names->earlier(post, kind) : std::string();
  // The file carries the post's date, so that viewers sort it by when it was posted.
  auto placed = body->file.commit(name, post.createdAt, earlier);
  if (!placed) return placed.error();
  SavedFile saved{folder.shown(placed->name), body->received, body->file.digest()};
  saved.source = address;
  saved.unchanged = placed->unchanged;
  saved.kept = std::move(placed->kept);
  return saved;
}

}  // namespace

std::string whyNotSaved(const MediaOutcome& outcome) {
  if (const auto* refused = std::get_if<Refused>(&outcome)) {
    return "HTTP " + std::to_string(refused->status);
  }
  if (const Error* error = failureOf(outcome)) return error->message;
  return {};
}

Downloader::Downloader(const ServiceClient& api, SaveFolder folder, TransferObserver* observer)
    : api_(api), folder_(std::move(folder)), observer_(observer) {}

Downloader::Downloader(const ServiceClient& api, std::string folderPath, TransferObserver* observer)
    : Downloader(api, SaveFolder{AT_FDCWD, std::move(folderPath)}, observer) {}

MediaOutcome Downloader::downloadPhoto(const Post& post, MediaNames* names) const {
  std::string extension(afterLastDot(post.summary.image));
  if (extension == "swf") return Skipped{SkipReason::flash};
  return fetchMedium(api_, folder_, observer_, names, post, MediaKind::photo, post.summary.image,
                     [&extension](const http::ResponseHead& head) {
                       // Only the text after the header's last "." is taken: a closing quotation
                       // mark or a parameter after the file name stays in the extension, as the
                       // service sent it.
                       auto disposition = http::findHeader(head.headers, "Content-Disposition");
                       if (disposition && !disposition->empty()) {
                         return std::string(afterLastDot(*disposition));
                       }
                       return extension;
                     });
}

MediaOutcome Downloader::downloadVideo(const Post& post, MediaNames* names) const {
  http::Request page;
  page.url = post.detailPage(api_.settings().base);
  page.cookie = serviceCookie(api_.cookie());
  page.cookieScope = &api_.cookieScope();
  page.maxBody = kMaxDetailPageBytes;
  page.onlyOkBody = true;
  page.timeout = api_.settings().pageTimeout;
  page.stop = api_.stopToken();
  const http::Client client(api_.settings().http);
  auto detail = withRetries(api_.settings().retry, api_.stopToken(),
                            [&](int) { return api_.paced([&] { return client.get(page); }); });
  if (!detail) return detail.error();
  std::string address;
  if (detail->head.status == 200) address = findVideoAddress(detail->body);
  if (address.empty()) {
    // Said as the transfer it stands for, so that the lines read the same as for any video.
    if (observer_) observer_->transferStarted(post, MediaKind::video);
    return Error{ErrorKind::badAnswer, "GET \"\": no video address in the detail page"};
  }

  std::string_view withoutQuery(address);
  withoutQuery = withoutQuery.substr(0, withoutQuery.find('?'));
  const std::string extension(afterLastDot(withoutQuery));
  return fetchMedium(api_, folder_, observer_, names, post, MediaKind::video, address,
                     [&extension](const http::ResponseHead&) { return extension; });
}

}  // namespace tovrin
