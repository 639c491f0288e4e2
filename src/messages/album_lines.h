#pragma once

#include <string>

#include "album/album_writer.h"

namespace tovrin::messages {

// The line of what the album's build tells: its start when thumbnails are to be made, the
// front page's path once built, or why it could not be. Empty when there is nothing to say.
std::string albumLine(const album::AlbumNews& news);

}  // namespace tovrin::messages
