#pragma once

namespace tovrin::platform {

// Opens the null device on standard input, output or error where the program was started
// without them. Otherwise the first file or socket the program opens would take that number,
// and lines meant for the terminal would be written into it. Call first thing in main.
void keepStandardStreamsOpen();

}  // namespace tovrin::platform
