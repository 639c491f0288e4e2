// Cutting a link message: the fields joined with ":" give back the message.
#include <cstdint>
#include <string>

#include "link/link_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string message(reinterpret_cast<const char*>(data), size);
  auto fields = tovrin::link::cutFields(message);
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].find(':') != std::string::npos) __builtin_trap();
    joined += (i ? ":" : "") + fields[i];
  }
  if (joined != message || fields.empty()) __builtin_trap();
  return 0;
}
