#pragma once

#include <string>

#include "link/link_messages.h"

// The lines about what the browser extension hands over, in the words of the run's own lines.
namespace tovrin::messages {

// A field of a link message was not taken: it holds a NUL or a line break. The field's text is
// left out: a cookie is never shown, and such a home ID would not stay on one line.
std::string linkRefusedLine(link::LinkField field);

}  // namespace tovrin::messages
