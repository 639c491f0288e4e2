#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Writes diagnostic text on standard output whole, one text at a time, so that lines of
// different threads never interleave, and at once: a reader at the other end of a pipe sees each
// line as it happens, and nothing is lost when the process is killed. Returns false when
// standard output refused the text (its reader has gone); the handler set below then runs.
// It waits while a pipe is full, but only until abandonOutput().
bool diagWrite(std::string_view text);

// Writes `text` on the file descriptor `fd` (standard output or error) as diagWrite does, under
// the same lock, with no handler: false when it was refused.
bool writeOutput(int fd, std::string_view text);

// From now on no write above waits for a reader that does not read: what cannot be written at
// once is dropped, and a write that is waiting gives up. For a program that is stopping, whose
// output may be a pipe that nobody empties.
void abandonOutput();

// Runs on the writing thread whenever standard output refuses diagnostic text. Set once, before
// any thread that writes diagnostics starts.
void onDiagWriteFailure(void (*handler)());

// Whether `fd` is open on the null device: what is written there is not worth making.
bool isNullDevice(int fd);

// Service text made safe for a terminal: C0 control characters and DEL as "\xHH", C1 control
// characters (U+0080 to U+009F) as "\u00HH", and a lone byte 0x80 to 0x9F, which an 8-bit
// terminal takes for a C1 control, as "\xHH". Everything else, Korean included, stays as it is.
std::string escapeControls(std::string_view text);

// JSON text with each C1 control character (U+0080 to U+009F) written as its escape "\u0080" to
// "\u009f": the same JSON, but a terminal that shows it obeys none of them. The text must be
// valid UTF-8, as the JSON lines are.
std::string escapeC1InJson(std::string_view json);

}  // namespace tovrin
