#pragma once

namespace tovrin::link {

// The desktop's entry for one link message: `u` is the URL's text in UTF-8, possibly null (no
// text), valid only during the call. Copies it into linkQueue and returns at once. Kept apart
// so that the platform bridges need nothing else of ours.
void handleLinkURL(const char* u);

}  // namespace tovrin::link
