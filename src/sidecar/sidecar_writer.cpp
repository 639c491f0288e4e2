/*
 * Follows the events of a backup run and puts an XMP sidecar beside each saved medium. A listed
 * page comes first: its media posts are kept by ID, because later events carry only the ID, and
 * they are dropped once their post is finished or found already saved. Media directly in the
 * home's folder are reached through a descriptor held open for the writer's lifetime, others by
 * path. The mutex guards the kept posts and the first failure, and is not held while files are
 * written.
 */
#include "sidecar_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "core/media_file.h"
#include "sidecar/xmp_sidecar.h"

namespace tovrin::sidecar {
namespace {

// A saved file that is itself a sidecar must not be given one of its own.
bool isSidecar(const std::string& path) {
  return path.ends_with(".xmp");
}

}  // namespace

SidecarWriter::SidecarWriter(std::string serviceBase, const std::string& homeFolder)
    : serviceBase_(std::move(serviceBase)) {
  if (homeFolder.empty()) return;
  // A folder that cannot be opened here is one the run cannot open either, and so saves nothing
  // in: its sidecars are then written by path, as those of media elsewhere.
  homeFd_ = ::open(homeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Set only together with an open descriptor. The closing "/" keeps a folder such as "/b/home2"
  // from matching "/b/home".
  if (homeFd_ >= 0) homePath_ = homeFolder + "/";
}

SidecarWriter::~SidecarWriter() {
  if (homeFd_ >= 0) ::close(homeFd_);
}

void SidecarWriter::onEvent(const job::Event& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, job::PageListed>) {
          for (const Post& post : e.posts) {
            if (post.hasPhoto() || post.hasVideo()) remember(post);
          }
        } else if constexpr (std::is_same_v<E, job::MediaFinished>) {
          const auto* saved = std::get_if<SavedFile>(&e.outcome);
          if (!saved || isSidecar(saved->path)) return;
          // A post that was not listed, or is already forgotten, gets no sidecar. A post stays
          // kept here, as it may have more media to come.
          if (std::optional<Post> post = postOf(e.postID)) write(saved->path, *post);
        } else if constexpr (std::is_same_v<E, job::AlreadySaved>) {
          // Nothing more is said of such a post.
          std::optional<Post> post = postOf(e.postID);
          // Forgotten only after the copy above is taken, and before the early return, so the post
          // is dropped on either path.
          forget(e.postID);
          if (!post) return;
          for (const std::string& path : e.files) {
            if (!isSidecar(path) && !sidecarStands(path)) write(path, *post);
          }
        } else if constexpr (std::is_same_v<E, job::PostFinished>) {
          forget(e.postID);
        }
      },
      event);
}

std::optional<std::string> SidecarWriter::firstFailure() const {
  std::lock_guard lock(mutex_);
  return firstFailure_;
}

void SidecarWriter::remember(const Post& post) {
  // The page record may be large and a sidecar does not show it.
  Post kept;
  kept.id = post.id;
  kept.homeID = post.homeID;
  kept.title = post.title;
  kept.createdAt = post.createdAt;
  std::lock_guard lock(mutex_);
  posts_.insert_or_assign(post.id, std::move(kept));
}

// Returns a copy, so the caller can write files with it after the lock is released, even if the
// post is forgotten meanwhile.
std::optional<Post> SidecarWriter::postOf(const std::string& postID) const {
  std::lock_guard lock(mutex_);
  auto found = posts_.find(postID);
  if (found == posts_.end()) return std::nullopt;
  return found->second;
}

void SidecarWriter::forget(const std::string& postID) {
  std::lock_guard lock(mutex_);
  posts_.erase(postID);
}

// With homePath_ "/b/home/", "/b/home/a.jpg" gives "a.jpg", while "/b/home/x/a.jpg" gives an empty
// name and is handled by path.
std::string SidecarWriter::nameInHome(const std::string& mediaPath) const {
  if (homeFd_ < 0 || !mediaPath.starts_with(homePath_)) return {};
  std::string name = mediaPath.substr(homePath_.size());
  return name.find('/') == std::string::npos ? name : std::string();
}

// Neither call follows a symbolic link, so even a link that leads nowhere counts as standing
// there.
bool SidecarWriter::sidecarStands(const std::string& mediaPath) const {
  struct stat st {};
  const std::string name = nameInHome(mediaPath);
  if (name.empty()) return ::lstat((mediaPath + ".xmp").c_str(), &st) == 0;
  return ::fstatat(homeFd_, (name + ".xmp").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void SidecarWriter::write(const std::string& mediaPath, const Post& post) {
  const std::string name = nameInHome(mediaPath);
  Status written = name.empty()
                       ? writeSidecar(mediaPath, post, serviceBase_)
                       : writeSidecar(SaveFolder{homeFd_, homePath_}, name, post, serviceBase_);
  if (written) return;
  std::lock_guard lock(mutex_);
  // The message is stored before the count goes up, so whoever sees a failure counted also finds
  // its text.
  if (!firstFailure_) firstFailure_ = written.error().message;
  failures_.fetch_add(1);
}

}  // namespace tovrin::sidecar
