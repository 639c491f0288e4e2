#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "catalog/catalog.h"
#include "core/result.h"
#include "core/stop_token.h"
#include "job/events.h"

namespace tovrin::album {

struct AlbumRequest {
  std::string homeID;
  std::string decoderPath;     // the thumbnail decoder's program
  std::int64_t nowMillis = 0;  // the time of this backup, shown on the front page
  unsigned decoders = 1;
};

using AlbumReport = job::AlbumReport;

// Told once with nothing done yet, before the first thumbnail is made, then as each one ends.
struct AlbumProgress {
  std::size_t thumbnailsDone = 0;
  std::size_t thumbnails = 0;  // to make in this build
};

// Builds the album of the home whose catalogue is `catalog`, in its folder: index.html, and in
// album/ a page per month, the thumbnails and the style sheet. Only what changed is written:
// thumbnails are made for files new or changed since, and a month page is written only when
// its text differs. Thumbnails that cannot be made show a placeholder; that is no failure of
// the album. What an earlier build made and no page shows any more is removed: only files that
// the album recorded as its own (in album/.tovrin-album), never a file of the user's. Fails
// when the pages cannot be written, and when a link (or a file) stands where album/ or
// album/thumbs/ belongs: the album writes and removes nothing in a folder a link leads to.
Result<AlbumReport> buildAlbum(catalog::Catalog& catalog, const AlbumRequest& request,
                               const StopToken& stop,
                               const std::function<void(const AlbumProgress&)>& progress = {});

}  // namespace tovrin::album
