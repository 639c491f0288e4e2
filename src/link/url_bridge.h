#pragma once

namespace tovrin::link {

// macOS: registers for the get-URL Apple event, whose URL then goes to handleLinkURL. The event
// manager keeps one handler per event, and the toolkit installs its own while the application
// finishes launching: this is called right after that, on the main thread, so that every link
// reaches this bridge and none is merged with another. Defined only in Apple builds.
void startURLHandler();

}  // namespace tovrin::link
