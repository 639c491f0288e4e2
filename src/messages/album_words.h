#pragma once

#include <string>

#include "catalog/album_store.h"
#include "catalog/catalog.h"

// The words the album's pages say of what became of a post and of its thumbnail.
namespace tovrin::messages {

// Why a post's media are not in the backup, from the outcome its last run recorded; a reason
// without words of its own is told by its text.
std::string notSavedReasonText(const catalog::PostOutcome& outcome);

// The note of a post that shows no file: not saved and why, a Flash post, or one not tried yet.
// Empty when there is nothing to say.
std::string mediaNoteText(const catalog::AlbumPost& post);

// Why no thumbnail could be made of a file.
std::string thumbnailReasonText(catalog::ThumbnailState result);

}  // namespace tovrin::messages
