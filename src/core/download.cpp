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

// A medium's kept part that the next request goes on from, `offset` bytes long.
struct ResumeFrom {
  PartialRecord record;
  std::uint64_t offset = 0;
};

// The post's kept part of `address` when there is one to go on from. A record that cannot be
// gone on from (another address, a part gone, empty or already whole) goes with its part.
std::optional<ResumeFrom> resumable(PartialTransfers* partials, const SaveFolder& folder,
                                    const Post& post, MediaKind kind, const std::string& address) {
  if (!partials) return std::nullopt;
  auto record = partials->find(post.id, kind);
  if (!record) return std::nullopt;
  const auto kept = keptBytes(folder, record->partName);
  if (record->address == address && kept && *kept > 0 && *kept < record->length &&
      !record->validator.empty()) {
    return ResumeFrom{std::move(record).value(), *kept};
  }
  removePart(folder, record->partName);
  partials->forget(post.id, kind);
  return std::nullopt;
}

// Whether a 206 holds exactly the rest of the kept part: from its end to the recorded length,
// of the same file, as bytes (an encoded body is not the range's bytes).
bool goesOn(const http::ResponseHead& head, const ResumeFrom& from) {
  const auto range = contentRangeOf(head);
  return range && range->first == from.offset && range->total == from.record.length &&
         validatorOf(head) == from.record.validator && !isEncoded(head);
}

// The media file, counting what it is given and telling the observer as the body arrives. The
// body of an answer that will be tried again is not told: a medium saved on a retry is heard of
// as one saved at once. A large medium's body is kept in a part (see PartialTransfers), and one
// that goes on from a kept part (`from`) is appended to it.
class CountingFile final : public http::BodySink {
 public:
  CountingFile(const SaveFolder& folder, const Post& post, MediaKind kind,
               TransferObserver* observer, const RetryPolicy& retry, int retriesDone,
               PartialTransfers* partials, const std::string& address, const ResumeFrom* from)
      : file(folder),
        folder_(folder),
        post_(post),
        kind_(kind),
        observer_(observer),
        retry_(retry),
        retriesDone_(retriesDone),
        partials_(partials),
        address_(address),
        from_(from) {}

  Status begin(const http::ResponseHead& head) override {
    quiet_ = willRetry(retry_, retriesDone_, head);
    if (from_ && head.status == 206) {
      if (goesOn(head, *from_)) {
        resumed = true;
        keptPart = true;
        file.keepPartAs(from_->record.partName);
        file.expectBytes(from_->record.length);
        return file.resumePart(from_->record.partName, from_->offset);
      }
      // Another range, or a part of another file: the kept part is of no more use.
      forgetPart();
      restartWhole = true;
      return Error{ErrorKind::badAnswer, "the answer does not go on from the kept part"};
    }
    if (head.status != 200) return file.begin(head);
    // A whole file answered to a request for the rest: it takes the part's place.
    if (from_) startedOver = true;
    keep(head);
    return file.begin(head);
  }
  Status write(std::string_view bytes) override {
    if (Status s = file.write(bytes); !s) return s;
    received += bytes.size();
    if (observer_ && !quiet_) observer_->bytesReceived(post_, kind_, bytes.size());
    return {};
  }
  Status finish() override { return file.finish(); }

  // The kept part and its record go: the file is to be fetched whole.
  void forgetPart() {
    if (!from_) return;
    removePart(folder_, from_->record.partName);
    if (partials_) partials_->forget(post_.id, kind_);
  }

  MediaFile file;
  std::uint64_t received = 0;
  bool resumed = false;       // the body goes on from a kept part
  bool keptPart = false;      // the body goes to a part, whose record stands
  bool startedOver = false;   // a kept part was asked to be gone on from, and could not be
  bool restartWhole = false;  // ... and the file is to be asked for whole at once

 private:
  // Keeps the body of a 200 in a part when it is large enough to be worth going on from, and
  // its record could be written: it is then known to the next attempt even if this process is
  // killed.
  void keep(const http::ResponseHead& head) {
    const auto length = announcedLength(head);
    std::string validator = validatorOf(head);
    const bool large = length && (kind_ == MediaKind::video || *length > kResumablePhotoBytes);
    if (!partials_ || !large || validator.empty()) {
      forgetPart();
      return;
    }
    PartialRecord record{
        post_.id, kind_, address_, std::move(validator), *length, partFileName(post_.id, kind_)};
    if (!partials_->keep(record)) {
      forgetPart();
      return;
    }
    keptPart = true;
    file.keepPartAs(record.partName);
    file.expectBytes(*length);
  }

  const SaveFolder& folder_;
  const Post& post_;
  const MediaKind kind_;
  TransferObserver* const observer_;
  const RetryPolicy& retry_;
  const int retriesDone_;
  PartialTransfers* const partials_;
  const std::string& address_;
  const ResumeFrom* const from_;  // null: the whole file is asked for
  bool quiet_ = false;
};

// Fetches one medium's bytes into the folder and, when the answer is a 200 (or a 206 that goes
// on from the part kept of an earlier attempt), saves them under the post's name with the
// extension that `extensionOf` finds in the answer's head.
template <class ExtensionOf>
MediaOutcome fetchMedium(const ServiceClient& api, const SaveFolder& folder,
                         TransferObserver* observer, PartialTransfers* partials, MediaNames* names,
                         const Post& post, MediaKind kind, const std::string& address,
                         ExtensionOf extensionOf) {
  if (observer) observer->transferStarted(post, kind);
  http::Request request;
  request.url = address;
  request.cookie = mediaCookie(api.cookie());
  request.cookieScope = &api.cookieScope();
  request.stop = api.stopToken();
  request.onlyOkBody = true;
  const http::Client client(api.settings().http);
  const RetryPolicy& retry = api.settings().retry;
  // The part the try goes on from, if any, kept as long as the body that reads it.
  std::optional<ResumeFrom> from;
  std::optional<CountingFile> body;
  bool toldRestart = false;
  auto tellRestart = [&] {
    if (observer && !toldRestart) observer->resumeRefused(post, kind);
    toldRestart = true;
  };
  auto head = withRetries(
      retry, api.stopToken(),
      [&](int retriesDone) {
        // Each try writes a temporary file of its own; the one of the try before goes first. A
        // part kept by a try before (or an earlier run) is asked to be gone on from.
        body.reset();
        from = resumable(partials, folder, post, kind, address);
        http::Request asked = request;
        if (from) {
          asked.headers.push_back({"Range", "bytes=" + std::to_string(from->offset) + "-"});
          asked.headers.push_back({"If-Range", from->record.validator});
          asked.partialOk = true;
        }
        body.emplace(folder, post, kind, observer, retry, retriesDone, partials, address,
                     from ? &*from : nullptr);
        auto answer = api.paced([&] { return client.fetch(asked, *body); });
        if (from && answer && answer->status == 416) {
          body->forgetPart();
          body->restartWhole = true;
        }
        if (body->startedOver || body->restartWhole) tellRestart();
        if (!body->restartWhole) return answer;
        body.reset();
        body.emplace(folder, post, kind, observer, retry, retriesDone, partials, address, nullptr);
        return api.paced([&] { return client.fetch(request, *body); });
      },
      [&](int retryNumber, std::chrono::milliseconds delay) {
        if (observer) observer->retryWaiting(post, kind, retryNumber, delay);
      });
  if (!head) return head.error();
  if (head->status != 200 && !(head->status == 206 && body->resumed)) {
    return Refused{head->status};
  }

  auto plain = mediaFileName(post.homeID, post.createdAt, post.id, extensionOf(head.value()));
  if (!plain) return plain.error();
  const std::string name = names ? names->claim(post, kind, plain.value()) : plain.value();
  const std::string earlier = names ? names->earlier(post, kind) : std::string();
  // The file carries the post's date, so that viewers sort it by when it was posted.
  auto placed = body->file.commit(name, post.createdAt, earlier);
  // A part that is saved, or whose length showed it can never be whole, is kept no longer.
  if (partials && body->keptPart && (placed || !body->file.holdsPart())) {
    partials->forget(post.id, kind);
  }
  if (!placed) return placed.error();
  SavedFile saved{folder.shown(placed->name), body->file.bytes(), body->file.digest()};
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
  return fetchMedium(api_, folder_, observer_, partials_, names, post, MediaKind::photo,
                     post.summary.image, [&extension](const http::ResponseHead& head) {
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
  return fetchMedium(api_, folder_, observer_, partials_, names, post, MediaKind::video, address,
                     [&extension](const http::ResponseHead&) { return extension; });
}

}  // namespace tovrin
