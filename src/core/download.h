#pragma once

#include <string>

#include "api.h"
#include "model.h"
#include "result.h"

namespace tovrin {

// Saves the media of kept posts into one folder. Shared read-only by the workers of a job.
class Downloader {
 public:
  Downloader(const API& api, std::string folderPath);

  Status DownloadPhoto(Post post) const;
  Status DownloadVideo(Post post) const;

 private:
  const API& api_;
  std::string folderPath_;  // ends with "/"
};

Downloader NewDownloader(const API& api, std::string folderPath);

}  // namespace tovrin
