#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "api.h"
#include "content_hash.h"
#include "media_file.h"
#include "model.h"
#include "partial_transfer.h"
#include "result.h"

namespace tovrin {

enum class MediaKind { photo, video };

// A medium saved whole under `path`, `bytes` long, with the hash of what was written.
struct SavedFile {
  std::string path;
  std::uint64_t bytes = 0;
  ContentDigest digest{};
  std::string source{};  // the address it was fetched from
  // The file under `path` held these bytes already, and was left as it was.
  bool unchanged = false;
  // The earlier files of the medium, with other bytes, that it took the place of: kept as
  // versions (their names in the folder).
  std::vector<KeptVersion> kept{};
};

// Why a medium was left alone on purpose.
enum class SkipReason {
  flash,        // a Flash photo: no browser or viewer shows one any more
  savedBefore,  // the post's files are in the folder already, as an incremental run found them
};

// A medium left alone on purpose: nothing was written, and `reason` says why.
struct Skipped {
  SkipReason reason;
};

// The service answered the request for a medium with `status` rather than 200: nothing was
// written.
struct Refused {
  long status = 0;
};

// What became of one medium of a post.
using MediaOutcome = std::variant<SavedFile, Skipped, Refused, Error>;

// The error of a failed medium; null when it was saved, skipped or refused.
inline const Error* failureOf(const MediaOutcome& outcome) {
  return std::get_if<Error>(&outcome);
}

// Whether a medium that was meant to be saved is not: refused or failed.
inline bool notSaved(const MediaOutcome& outcome) {
  return std::holds_alternative<Refused>(outcome) || std::holds_alternative<Error>(outcome);
}

// Why a medium was not saved: the error's text, or "HTTP <status>". Empty when it was saved or
// skipped.
std::string whyNotSaved(const MediaOutcome& outcome);

// Hears how a medium's transfer goes, on the thread that downloads it.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // The request for the medium's own bytes is about to go out.
  virtual void transferStarted(const Post& post, MediaKind kind) = 0;
  // Another piece of the body has arrived.
  virtual void bytesReceived(const Post& post, MediaKind kind, std::size_t bytes) = 0;
  // The medium's request failed in a way that may pass, and retry number `retry` follows after
  // `delay`.
  virtual void retryWaiting(const Post& /*post*/, MediaKind /*kind*/, int /*retry*/,
                            std::chrono::milliseconds /*delay*/) {}
  // The medium's kept part could not be gone on from: it is fetched from its first byte. Said
  // once for each medium.
  virtual void resumeRefused(const Post& /*post*/, MediaKind /*kind*/) {}
};

// The names the media of a run take, shared by its workers: a name that a file of another post
// holds is not taken again.
class MediaNames {
 public:
  virtual ~MediaNames() = default;
  // The name the post's medium is saved under, given the one it would take on its own
  // (`plain`), now held for the post.
  virtual std::string claim(const Post& post, MediaKind kind, const std::string& plain) = 0;
  // The name the post's medium of `kind` was saved under before, while it is still the post's;
  // empty when there is none.
  virtual std::string earlier(const Post& post, MediaKind kind) const = 0;
};

// Saves the media of kept posts into one folder. Shared read-only by the workers of a job.
class Downloader {
 public:
  // `observer` may be null: nobody listens. The folder's descriptor, when it has one, stays open
  // for as long as the downloader is used.
  Downloader(const ServiceClient& api, SaveFolder folder, TransferObserver* observer = nullptr);
  Downloader(const ServiceClient& api, std::string folderPath,
             TransferObserver* observer = nullptr);

  // Where a large medium's transfer that breaks off keeps its record, so that the next attempt
  // (a retry, or a later run) asks for the rest only; null, as at first: nothing is kept.
  void keepPartsIn(PartialTransfers* partials) { partials_ = partials; }

  // `names` null: the post's own name, and no earlier one.
  MediaOutcome downloadPhoto(const Post& post, MediaNames* names = nullptr) const;
  MediaOutcome downloadVideo(const Post& post, MediaNames* names = nullptr) const;

 private:
  const ServiceClient& api_;
  SaveFolder folder_;
  TransferObserver* observer_;
  PartialTransfers* partials_ = nullptr;
};

}  // namespace tovrin
