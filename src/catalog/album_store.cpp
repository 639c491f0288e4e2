/*
 * Reads a home's posts and their files for the album, and records thumbnail results. albumPosts
 * runs two queries: the first fixes the order of the posts, the second hands each current file to
 * its post through an index by ID. Thumbnail states are stored as words, so the enum is converted
 * on the way in and out. setThumbnail writes inside the catalogue's transaction and does not
 * commit it.
 */
#include "catalog/album_store.h"

#include <utility>

#include "catalog/sql_statement.h"
#include "catalog/stored_words.h"

namespace tovrin::catalog {

std::string_view wordOf(ThumbnailState state) {
  switch (state) {
    case ThumbnailState::none:
      return "";
    case ThumbnailState::made:
      return "made";
    case ThumbnailState::notAnImage:
      return "not an image";
    case ThumbnailState::tooLarge:
      return "too large";
    case ThumbnailState::damaged:
      return "damaged";
    case ThumbnailState::decoderFailed:
      return "decoder failed";
    case ThumbnailState::cannotWrite:
      return "cannot write";
    case ThumbnailState::noDecoder:
      return "no decoder";
    case ThumbnailState::other:
      break;
  }
  return "other";
}

ThumbnailState thumbnailStateOf(std::string_view word) {
  return valueOfWord<ThumbnailState>(word);
}

Result<std::vector<AlbumPost>> AlbumStore::albumPosts() const {
  sqlite3* db = catalog_.db_;
  std::vector<AlbumPost> posts;
  Statement selectPosts(db, R"sql(
    SELECT id, created_at, title, position, listed, has_media,
           coalesce(outcome, ''), coalesce(outcome_reason, ''), coalesce(outcome_detail, '')
    FROM posts ORDER BY created_at DESC, position, id
  )sql");
  // Positions rather than pointers, since `posts` may move its elements as it grows.
  std::map<std::string, std::size_t, std::less<>> indexOf;
  int rc;
  while ((rc = selectPosts.step()) == SQLITE_ROW) {
    AlbumPost post{selectPosts.text(0),
                   selectPosts.integer(1),
                   selectPosts.text(2),
                   selectPosts.integer(3),
                   selectPosts.integer(4) != 0,
                   selectPosts.integer(5) != 0,
                   {postResultOf(selectPosts.text(6)), postReasonOf(selectPosts.text(7)),
                    selectPosts.text(8)}};
    // Before the push, the size is the new post's position: the third row gets 2. The ID is also
    // needed here, before the next line moves the post away.
    indexOf.emplace(post.id, posts.size());
    posts.push_back(std::move(post));
  }
  // The loop also ends on an error, so anything but SQLITE_DONE fails the call instead of
  // returning part of the posts.
  if (rc != SQLITE_DONE) return sqlError(db, "read the posts");

  // A thumbnail counts only for the state of the file it was made of.
  Statement selectFiles(db, R"sql(
    SELECT f.post_id, f.name, f.kind, f.hash, coalesce(t.result, ''),
           coalesce(t.width, 0), coalesce(t.height, 0)
    FROM current_files f
    LEFT JOIN thumbnails t ON t.post_id = f.post_id AND t.name = f.name AND t.source_hash = f.hash
    ORDER BY f.saved_at, f.name
  )sql");
  while ((rc = selectFiles.step()) == SQLITE_ROW) {
    auto it = indexOf.find(selectFiles.text(0));
    // The files table has no foreign key to posts, so a file whose post has no row is left out.
    if (it == indexOf.end()) continue;
    AlbumFile file{selectFiles.text(1),
                   std::nullopt,
                   selectFiles.text(3),
                   thumbnailStateOf(selectFiles.text(4)),
                   static_cast<int>(selectFiles.integer(5)),
                   static_cast<int>(selectFiles.integer(6))};
    // A NULL kind stays unset; any word but "video" is read as a photo.
    if (!selectFiles.isNull(2)) {
      file.kind = selectFiles.text(2) == "video" ? MediaKind::video : MediaKind::photo;
    }
    posts[it->second].files.push_back(std::move(file));
  }
  if (rc != SQLITE_DONE) return sqlError(db, "read the files");
  return posts;
}

Status AlbumStore::setThumbnail(const std::string& postID, const std::string& name,
                                const std::string& sourceHash, ThumbnailState result, int width,
                                int height) {
  if (Status s = catalog_.beginIfNeeded(); !s) return s;
  sqlite3* db = catalog_.db_;
  // The table's key is the post and the name, without the hash, so the thumbnail of a file's new
  // state replaces the row of the old one.
  Statement upsert(db, R"sql(
    INSERT OR REPLACE INTO thumbnails(post_id, name, source_hash, result, width, height)
    VALUES(?, ?, ?, ?, ?, ?)
  )sql");
  upsert.bind(1, postID)
      .bind(2, name)
      .bind(3, sourceHash)
      .bind(4, wordOf(result))
      .bind(5, std::int64_t{width})
      .bind(6, std::int64_t{height});
  if (upsert.step() != SQLITE_DONE) return sqlError(db, "record a thumbnail");
  return {};
}

}  // namespace tovrin::catalog
