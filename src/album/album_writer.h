#pragma once

#include <string>

#include "album/album_build.h"
#include "catalog/catalog_writer.h"
#include "core/stop_token.h"
#include "job/events.h"

namespace tovrin::album {

// Builds the home's album once its run has ended, finished or failed part-way, from the
// catalogue that the run has just brought up to date, and tells `later` (the front end, which
// hears the run after it: see app/backup_session.h) how it goes, on the run's own stream:
// AlbumStarted, AlbumProgressed, then AlbumBuilt or AlbumFailed. Not for a stopped run: whoever
// stopped it wants the program back.
class AlbumWriter final : public job::Observer {
 public:
  AlbumWriter(catalog::CatalogWriter& catalogue, std::string homeID, std::string decoderPath,
              StopToken stop, job::Observer& later);

  // On the job's own thread, at the run's end: holds it while the thumbnails are made.
  void onEvent(const job::Event& event) override;

 private:
  void build();

  catalog::CatalogWriter& catalogue_;
  const std::string homeID_;
  const std::string decoderPath_;
  const StopToken stop_;
  job::Observer& later_;
};

}  // namespace tovrin::album
