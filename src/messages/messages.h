#pragma once

#include <string>
#include <string_view>

#include "job/events.h"

// The lines a run shows, in the words its users know. Both programs show them alike: the window
// in its log box and on standard output, tovrin-cli on standard error and standard output.
namespace tovrin::messages {

// Where an event's lines go, in the order they are to be shown.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A line for the log, ending with "\n". Service text in it is as the service sent it: each
  // front end makes it safe for where it shows it.
  virtual void logLine(std::string line) = 0;
  // Diagnostic text for standard output: whole lines, service text escaped for a terminal.
  virtual void diagnostic(std::string_view text) = 0;
};

// Turns one event into its lines. An event that shows nothing writes nothing.
void render(const job::Event& event, LineSink& out);

}  // namespace tovrin::messages
