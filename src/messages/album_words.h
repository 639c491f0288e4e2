#pragma once

#include <string>
#include <string_view>

#include "catalog/album_store.h"
#include "catalog/catalog.h"

// The words the album's pages say of what became of a post and of its thumbnail.
namespace tovrin::messages {

// The words of why a post's media are not in the backup, said alike by the album and by the
// run's lines: an error of `kind`, a refusal by the service ("HTTP 404" as its status is
// written), files the disk did not confirm.
const char* errorReasonWord(ErrorKind kind);
std::string refusedReasonWord(std::string_view status);
const char* unconfirmedReasonWord();

// Why a post's media are not in the backup, from the outcome its last run recorded; a reason
// without words of its own is told by its text.
std::string notSavedReasonText(const catalog::PostOutcome& outcome);

// The note of a post that shows no file: not saved and why, a Flash post, or one not tried yet.
// Empty when there is nothing to say.
std::string mediaNoteText(const catalog::AlbumPost& post);

// Why no thumbnail could be made of a file.
std::string thumbnailReasonText(catalog::ThumbnailState result);

}  // namespace tovrin::messages
