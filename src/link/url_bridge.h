#pragma once

namespace tovrin::link {

// macOS: registers for the get-URL Apple event, whose URL then goes to handleLinkURL. Called once,
// on the main thread, before the GUI toolkit starts. Defined only in Apple builds.
void startURLHandler();

}  // namespace tovrin::link
