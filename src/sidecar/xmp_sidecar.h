#pragma once

#include <string>
#include <string_view>

#include "core/model.h"
#include "core/result.h"

namespace tovrin {
struct SaveFolder;
}

namespace tovrin::sidecar {

// `text` as valid XML 1.0 character data: each byte that does not belong to a well-formed UTF-8
// sequence (an encoded surrogate, an overlong form and a code point above U+10FFFF included),
// each C0 control other than tab, LF and CR, and U+FFFE and U+FFFF become U+FFFD, as the JSON
// lines write them.
std::string xmlSafeText(std::string_view text);

// The post as an XMP packet that photo managers read: its title as dc:title and dc:description
// (left out when empty), its creation time in the local time zone, with the zone's offset, as
// exif:DateTimeOriginal, xmp:CreateDate and photoshop:DateCreated (the same wall-clock time as
// the stamp of its media's names), the post ID as dc:identifier, its page as dc:source and the
// home ID as the one dc:subject keyword. An error when the creation time falls outside the
// years 0 to 9999, or the XMP library fails.
Result<std::string> xmpPacket(const Post& post, std::string_view serviceBase);

// Writes the post's sidecar at mediaPath + ".xmp": xmpPacket(post) where none stands (or an
// empty file), and over a sidecar that stands there, as a photo manager may have edited it, the
// post's own properties set in it and all the rest kept (a rating, the user's keywords beside
// the home's, captions in other languages, the packet's wrapper). Replaced in one step: a reader
// sees the old sidecar or the new one, never a part of one, and a failure leaves no temporary
// file behind. What stands there and is not an XMP sidecar (a text that is no XMP, a link, a
// folder) is left as it is, and is an error of kind `input`. The sidecar's modification time is
// the post's creation time, as its medium's is. Safe to call from several threads at once.
Status writeSidecar(const std::string& mediaPath, const Post& post, std::string_view serviceBase);
// The same for the medium `mediaName` of `folder`.
Status writeSidecar(const SaveFolder& folder, const std::string& mediaName, const Post& post,
                    std::string_view serviceBase);

}  // namespace tovrin::sidecar
