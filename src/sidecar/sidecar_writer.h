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
  // `serviceBase`: the origin of the service, for the posts' page addresses. `homeFolder`, when
  // given, is the folder of the run the writer hears, made before it: held open from here on, it
  // takes the sidecars of the media saved in it wherever it goes, as the run keeps to the folder
  // it began in (see job::runBackup).
  explicit SidecarWriter(std::string serviceBase, const std::string& homeFolder = {});
  ~SidecarWriter() override;
  SidecarWriter(const SidecarWriter&) = delete;
  SidecarWriter& operator=(const SidecarWriter&) = delete;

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
  // Whether anything stands under the medium's sidecar name: a sidecar the user made or edited
  // is theirs to keep, and so is whatever else took its name.
  bool sidecarStands(const std::string& mediaPath) const;
  // The medium's name in the home's folder; empty when it is not directly in it.
  std::string nameInHome(const std::string& mediaPath) const;

  const std::string serviceBase_;
  int homeFd_ = -1;
  std::string homePath_;  // ends with "/"
  mutable std::mutex mutex_;
  // The listed media posts whose files are not done with yet, by ID, without their page record.
  std::map<std::string, Post> posts_;
  std::optional<std::string> firstFailure_;
  std::atomic<std::size_t> failures_{0};
};

}  // namespace tovrin::sidecar
