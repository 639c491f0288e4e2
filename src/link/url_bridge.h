#pragma once

namespace tovrin::app {

// macOS: registers for the get-URL Apple event, whose URL then goes to HandleURL. Called once,
// on the main thread, before the GUI toolkit starts. Defined only in Apple builds.
void StartURLHandler();

}  // namespace tovrin::app
