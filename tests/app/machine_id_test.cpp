/*
 * Feeds ioreg-style text from a table to parseIoregPlatformUUID and compares the UUID it gives, so
 * the parsing is tested without running ioreg.
 */
#include "app/machine_id.h"

#include <gtest/gtest.h>

namespace tovrin::app {
namespace {

TEST(MachineIDTest, TakesThePlatformUUIDFromIoregOutput) {
  struct Case {
    const char* name;
    const char* text;
    const char* uuid;
  };
  // The serial number line has the same quoted shape, so the key decides the match; a missing key
  // or empty text gives an empty string.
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
  // The name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(parseIoregPlatformUUID(c.text), c.uuid) << c.name;
}

}  // namespace
}  // namespace tovrin::app
