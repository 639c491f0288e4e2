/*
 * Takes the first line of the first file that has text left after trimming; a missing or blank
 * file gives way to the next, and then to the fixed fallback.
 */
#include <fstream>
#include <string>

#include "app/machine_id.h"

namespace tovrin::app {

std::string machineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id)) {
      while (!id.empty() && (id.back() == ' ' || id.back() == '\r')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  return "555";
}

}  // namespace tovrin::app
