#pragma once

#include <string>
#include <string_view>

namespace tovrin::app {

// A stable identifier of this computer, the client identifier of usage reports; "555" when
// none can be read. macOS: the hardware registry's platform UUID; Linux: the systemd machine
// ID (or D-Bus's copy of it).
std::string machineID();

// The IOPlatformUUID value in `ioreg -rd1 -c IOPlatformExpertDevice` output; empty when absent.
std::string parseIoregPlatformUUID(std::string_view ioregOutput);

}  // namespace tovrin::app
