/*
 * Covers the machine's identifier in its parts and as a whole. Two pure helpers, one picking a
 * UUID out of ioreg text and one laying out sixteen bytes as a UUID, are tested on every platform
 * with fixed input. On Linux machineID() is then held against the real /etc/machine-id, so what is
 * expected there depends on the host.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace tovrin::platform {
namespace {

TEST(MachineIDTest, TakesThePlatformUUIDFromIoregOutput) {
  struct Case {
    const char* name;
    const char* text;
    // Empty where the text holds no UUID line.
    const char* uuid;
  };
  const Case cases[] = {
      {"usual output",
       "+-o MacBookPro18,3  <class IOPlatformExpertDevice, id 0x100000110, registered>\n"
       "    {\n"
       "      \"IOPlatformSerialNumber\" = \"C02XXXXXXX\"\n"
       "      \"IOPlatformUUID\" = \"4A2F3C1E-96B7-5D4E-8C21-0F9A7B6E5D43\"\n"
       "      \"IOPolledInterface\" = \"AppleARMWatchdogTimerHibernateHandler is not "
       "serializable\"\n"
       "    }\n",
       "4A2F3C1E-96B7-5D4E-8C21-0F9A7B6E5D43"},
      {"white space after the closing quotation mark", "  \"IOPlatformUUID\" = \"ABC-1\"  \r\n",
       "ABC-1"},
      {"last line without a line feed", "\"IOPlatformUUID\" = \"ABC-2\"", "ABC-2"},
      {"no such line", "  \"IOPlatformSerialNumber\" = \"C02XXXXXXX\"\n", ""},
      {"empty output", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parseIoregPlatformUUID(c.text), c.uuid) << c.name;
}

TEST(MachineIDTest, FormatsSixteenBytesAsAUUID) {
  const std::uint8_t bytes[16] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                                  0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  // Bytes keep their order and their leading zeros: 0x00 0x01 0xab 0xff gives "0001abff". The
  // groups take 4, 2, 2, 2 and 6 bytes.
  EXPECT_EQ(formatUUID(bytes), "0001abff-1020-3040-5060-708090a0b0c0");
}

#if defined(__linux__)
// The machine ID is confidential (machine-id(5)): what goes into reports is derived from it for
// this program alone, the same on every run.
TEST(MachineIDTest, OnLinuxSendsAnApplicationSpecificIdentifier) {
  std::string raw;
  // A missing file leaves the string empty without an exception, and extraction stops before the
  // line feed.
  std::ifstream("/etc/machine-id") >> raw;
  const std::string id = machineID();
  if (raw.empty()) {
    EXPECT_EQ(id, "555");
    return;
  }
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << id;
  // The raw ID has no hyphens. With them left in, the two would differ in form alone and the
  // comparison would prove nothing.
  std::string digits = id;
  std::erase(digits, '-');
  EXPECT_NE(digits, raw);
  EXPECT_EQ(machineID(), id);
}
#endif

}  // namespace
}  // namespace tovrin::platform
