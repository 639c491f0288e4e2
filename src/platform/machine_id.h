#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin::platform {

// A stable identifier of this computer, the client identifier of usage reports; "555" when
// none can be read. macOS: the hardware registry's platform UUID; Linux: an identifier that
// systemd derives for this program from the machine ID, never the machine ID itself.
std::string machineID();

// 16 bytes as 8-4-4-4-12 lower-case hexadecimal digits.
std::string formatUUID(const std::uint8_t (&bytes)[16]);

// The IOPlatformUUID value in `ioreg -rd1 -c IOPlatformExpertDevice` output; empty when absent.
std::string parseIoregPlatformUUID(std::string_view ioregOutput);

}  // namespace tovrin::platform
