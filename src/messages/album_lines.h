#pragma once

#include <string>
#include <vector>

#include "album/album_writer.h"

namespace tovrin::messages {

// The lines of what the album's build tells: its start when thumbnails are to be made, the
// front page's path once built (and why thumbnails could not be made, when the reason passes),
// or why the album could not be built.
std::vector<std::string> albumLines(const album::AlbumNews& news);

}  // namespace tovrin::messages
