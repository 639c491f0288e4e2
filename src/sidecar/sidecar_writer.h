#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/model.h"
#include "job/events.h"

namespace tovrin::sidecar {

// Hears a run and writes an XMP sidecar (see writeSidecar) beside each medium it saves and, in
// an incremental run, beside each file found saved before that has none yet, so that a backup
// made without sidecars gains them. A sidecar that cannot be written does not hold the run up:
// it is counted, and the first such error kept for the front end to tell.
class SidecarWriter final : public job::Observer {
 public:
  // `serviceBase`: the origin of the service, for the posts' page addresses.
  explicit SidecarWriter(std::string serviceBase) : serviceBase_(std::move(serviceBase)) {}

  void onEvent(const job::Event& event) override;

  // Sidecars that could not be written so far.
  std::size_t failures() const { return failures_.load(); }
  // The error of the first of them, as one line of text.
  std::optional<std::string> firstFailure() const;

 private:
  void remember(const Post& post);
  std::optional<Post> postOf(const std::string& postID) const;
  void forget(const std::string& postID);
  void write(const std::string& mediaPath, const Post& post);

  const std::string serviceBase_;
  mutable std::mutex mutex_;
  // The listed media posts whose files are not done with yet, by ID, without their page record.
  std::map<std::string, Post> posts_;
  std::optional<std::string> firstFailure_;
  std::atomic<std::size_t> failures_{0};
};

}  // namespace tovrin::sidecar
