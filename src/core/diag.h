#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Writes diagnostic text on standard output in a single call, so that lines of different
// threads never interleave, and flushes it at once: a reader at the other end of a pipe sees
// each line as it happens, and nothing is lost when the process is killed. Returns false when
// standard output refused the text (its reader has gone); the handler set below then runs.
bool diagWrite(std::string_view text);

// Runs on the writing thread whenever standard output refuses diagnostic text. Set once, before
// any thread that writes diagnostics starts.
void onDiagWriteFailure(void (*handler)());

// Service text made safe for a terminal: C0 control characters and DEL as "\xHH", C1 control
// characters (U+0080 to U+009F) as "\u00HH", and a lone byte 0x80 to 0x9F, which an 8-bit
// terminal takes for a C1 control, as "\xHH". Everything else, Korean included, stays as it is.
std::string escapeControls(std::string_view text);

}  // namespace tovrin
