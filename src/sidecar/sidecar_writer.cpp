#include "sidecar_writer.h"

#include <sys/stat.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "sidecar/xmp_sidecar.h"

namespace tovrin::sidecar {
namespace {

bool isSidecar(const std::string& path) {
  return path.ends_with(".xmp");
}

// Whether anything stands under the path: a sidecar the user made or edited is theirs to keep,
// and so is whatever else took its name.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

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
          if (std::optional<Post> post = postOf(e.postID)) write(saved->path, *post);
        } else if constexpr (std::is_same_v<E, job::AlreadySaved>) {
          // Nothing more is said of such a post.
          std::optional<Post> post = postOf(e.postID);
          forget(e.postID);
          if (!post) return;
          for (const std::string& path : e.files) {
            if (!isSidecar(path) && !exists(path + ".xmp")) write(path, *post);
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

void SidecarWriter::write(const std::string& mediaPath, const Post& post) {
  Status written = writeSidecar(mediaPath, post, serviceBase_);
  if (written) return;
  std::lock_guard lock(mutex_);
  if (!firstFailure_) firstFailure_ = written.error().message;
  failures_.fetch_add(1);
}

}  // namespace tovrin::sidecar
