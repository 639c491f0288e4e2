#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "catalog/album_store.h"
#include "core/stop_token.h"

// The run's side of the album's thumbnails: decoder processes, each making one thumbnail at a
// time, so that whatever a file does to a decoder stays in its process.
namespace tovrin::album {

struct ThumbnailTask {
  std::string source;
  std::string target;  // written only when the thumbnail is made
};

struct ThumbnailResult {
  // Made, or a reason the file gives (not an image, too large, damaged): kept, and not tried
  // again while the file stays as it is. Or a passing reason, tried again next time: the
  // decoder failed (it crashed, was killed or took too long: a stalled disk or a loaded machine
  // does that to a sound file too), cannot write, no decoder; none when the work was stopped
  // first.
  catalog::ThumbnailState result = catalog::ThumbnailState::none;
  int width = 0;
  int height = 0;
  std::string detail{};

  // Whether the outcome belongs to the file, not to this run.
  bool lasting() const;
};

// The decoder program installed with this one: "../libexec/tovrin/tovrin-thumbnailer" from the
// program's own folder.
std::string installedDecoder();

// How many decoders run at once: one for each core, up to four.
unsigned defaultDecoders();

// Makes every thumbnail of `tasks` with up to `decoders` decoder processes of the program at
// `decoderPath`. `onDone` hears of each task as it ends, from the threads that drive the
// decoders, one at a time. Returns when all have ended or `stop` has been asked for. Threads
// that cannot be started leave fewer decoders, down to one on the calling thread.
std::vector<ThumbnailResult> makeThumbnails(
    const std::string& decoderPath, const std::vector<ThumbnailTask>& tasks, unsigned decoders,
    const StopToken& stop, const std::function<void(std::size_t done)>& onDone = {});

}  // namespace tovrin::album
