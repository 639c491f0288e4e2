#pragma once

#include <string>

#include "api.h"
#include "model.h"
#include "result.h"

namespace tovrin {

// Saves the media of kept posts into one folder. Shared read-only by the workers of a job.
class Downloader {
 public:
  Downloader(const ServiceClient& api, std::string folderPath);

  Status downloadPhoto(Post post) const;
  Status downloadVideo(Post post) const;

 private:
  const ServiceClient& api_;
  std::string folderPath_;  // ends with "/"
};


}  // namespace tovrin
