#include "support/private_keyring.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "support/wait.h"

namespace tovrin::test {
namespace {

// A session bus that starts no service on demand.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

void PrivateBus::SetUp() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovrin-test-bus", 1);
  ::unsetenv("DBUS_STARTER_ADDRESS");
  ::unsetenv("DBUS_STARTER_BUS_TYPE");
  if (!findProgram("dbus-daemon")) return;
  { std::ofstream(dir_.path() / "bus.conf") << kBusConfig; }
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1",
                               "--config-file=" + (dir_.path() / "bus.conf").string()});
  const std::optional<std::string> line = bus_->readLine();
  if (!line || line->empty()) return;
  address = *line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void PrivateBus::TearDown() {
  bus_.reset();
}

bool secretServiceOnBus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool PrivateKeyring::available() {
  return findProgram("gnome-keyring-daemon").has_value();
}

PrivateKeyring::PrivateKeyring(const std::filesystem::path& dir) {
  const std::string home = dir.string();
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  ChildOptions options;
  options.env = {{"HOME", home},
                 {"XDG_DATA_HOME", home + "/data"},
                 {"XDG_CONFIG_HOME", home + "/config"},
                 {"XDG_CACHE_HOME", home + "/cache"},
                 {"XDG_RUNTIME_DIR", home + "/run"},
                 {"DBUS_SESSION_BUS_ADDRESS", PrivateBus::address},
                 {"DISPLAY", "<unset>"},
                 {"WAYLAND_DISPLAY", "<unset>"}};
  options.input = "throwaway";
  keyring_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"},
      std::move(options));
  started_ = waitUntil(secretServiceOnBus);
  EXPECT_TRUE(started_) << keyring_->err();
}

PrivateKeyring::~PrivateKeyring() {
  keyring_->signal(SIGTERM);
  keyring_->finish();
  EXPECT_TRUE(waitUntil([] { return !secretServiceOnBus(); }));
}

}  // namespace tovrin::test
