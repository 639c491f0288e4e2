#pragma once

#include <string>
#include <string_view>

#include "core/model.h"
#include "core/result.h"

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

// Writes xmpPacket(post) to mediaPath + ".xmp", replacing what stood there in one step: a
// reader sees the old sidecar or the new one, never a part of one, and a failure leaves no
// temporary file behind. The sidecar's modification time is the post's creation time, as its
// medium's is. Safe to call from several threads at once.
Status writeSidecar(const std::string& mediaPath, const Post& post, std::string_view serviceBase);

}  // namespace tovrin::sidecar
