#pragma once

#include <string>

#include "stop_token.h"

// As curl's own header declares it, so that no header of the program needs curl's.
typedef void CURL;  // NOLINT(modernize-use-using)

// The engine every transfer of the process runs on: libcurl's multi interface, driven by a
// couple of threads of its own. A transfer is a handle on the engine's list rather than a thread
// blocked in a loop of its own, and the connections (and TLS sessions) live in the engine, so
// that every request to a server can take one that an earlier request left open. Only the HTTP
// layer uses it.
namespace tovrin::http::engine {

// A handle for a request. Handles go back to the engine with their options, so that a request
// sets only what is its own: `profile` names the options that the caller sets once for a handle
// (the settings of a client, say). `configured` is true when the handle was last set up for that
// profile; false for a handle that holds curl's defaults and is to be set up from scratch.
CURL* acquire(const std::string& profile, bool& configured);
// Gives the handle back, with the options it was set up with (for `profile`, as acquired).
void release(CURL* easy, const std::string& profile);
// Gives the handle back after a transfer that may have left it in a state of no use to the next
// one: it is reset to curl's defaults.
void releaseReset(CURL* easy);

// Runs the configured transfer `easy` to its end and returns curl's code for it (a CURLcode).
// The calling thread waits; the transfer's callbacks run on a thread of the engine. A stop
// requested through `stop` wakes the engine at once, so that the transfer's progress callback
// hears of it without waiting for the next tick.
int perform(CURL* easy, const StopToken& stop);

// What every handle shares, for the options a handle is set up with: DNS answers and TLS
// sessions (a `CURLSH*`).
void* sharedData();

}  // namespace tovrin::http::engine
