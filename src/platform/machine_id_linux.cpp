#include <systemd/sd-id128.h>

#include <string>

#include "platform/machine_id.h"

namespace tovrin::platform {
namespace {

// Ours alone: the identifier sent is derived from the machine ID and this, so it is stable on
// one machine and cannot be linked to the machine ID itself or to what other programs send.
// Never change it: every machine would look new to the reports.
constexpr sd_id128_t kApplicationID = {{0x2c, 0x39, 0x29, 0x22, 0xeb, 0xab, 0x49, 0x3b, 0xa8, 0xdd,
                                        0xcc, 0xef, 0x65, 0x9d, 0x15, 0x98}};

}  // namespace

// machine-id(5): the machine ID is confidential and is never sent as it is; an identifier made
// for this application from it is.
std::string machineID() {
  sd_id128_t id{};
  if (sd_id128_get_machine_app_specific(kApplicationID, &id) != 0) return "555";
  return formatUUID(id.bytes);
}

}  // namespace tovrin::platform
