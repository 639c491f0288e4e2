/*
 * Waits for the run's last event, then builds the album on the thread that delivered it and passes
 * the outcome to the next observer. It holds references to the catalogue writer and that observer,
 * so both must outlive it.
 */
#include "album/album_writer.h"

#include <chrono>

#include "album/thumbnail_maker.h"

namespace tovrin::album {

AlbumWriter::AlbumWriter(catalog::CatalogWriter& catalogue, std::string homeID,
                         std::string decoderPath, StopToken stop, job::Observer& later)
    : catalogue_(catalogue),
      homeID_(std::move(homeID)),
      decoderPath_(std::move(decoderPath)),
      stop_(std::move(stop)),
      later_(later) {}

void AlbumWriter::onEvent(const job::Event& event) {
  // A home the service does not know has nothing to show, and its folder is to go again.
  if (const auto* finished = std::get_if<job::RunFinished>(&event)) {
    if (!finished->summary.homeNotFound) build();
  } else if (std::holds_alternative<job::RunFailed>(event)) {
    build();
  }
}

void AlbumWriter::build() {
  // Settled before the stop is looked at, so this happens for a stopped run too; a null catalogue
  // means no build.
  catalog::Catalog* catalog = catalogue_.settle();
  if (!catalog || stop_.stop_requested()) return;
  using namespace std::chrono;
  const AlbumRequest request{
      homeID_, decoderPath_,
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
      defaultDecoders()};
  auto built = buildAlbum(*catalog, request, stop_, [&](const AlbumProgress& progress) {
    // buildAlbum reports nothing when no thumbnail is missing, so AlbumBuilt can arrive without an
    // AlbumStarted.
    if (progress.thumbnailsDone == 0) {
      later_.onEvent(job::AlbumStarted{progress.thumbnails});
    } else {
      later_.onEvent(job::AlbumProgressed{progress.thumbnailsDone, progress.thumbnails});
    }
  });
  // A stop makes buildAlbum return an error, which must not be announced as AlbumFailed.
  if (stop_.stop_requested()) return;
  if (built) {
    later_.onEvent(job::AlbumBuilt{built.value()});
  } else {
    later_.onEvent(job::AlbumFailed{built.error()});
  }
}

}  // namespace tovrin::album
