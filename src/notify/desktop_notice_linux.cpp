#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

#include "notify/bus_loop.h"
#include "notify/desktop_notice.h"
#include "platform/open_browser.h"
#include "version.h"

namespace tovrin::notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The desktop file the desktop starts the window from (packaging/linux/tovrin.desktop), for a
// click that comes once this program has ended.
constexpr const char* kDesktopEntry = "tovrin";

Result<std::string> sessionBusAddress(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    // An autolaunch address would start a bus of its own, under a run nobody watches.
    if (std::string_view(env).starts_with("autolaunch:")) {
      return Error{ErrorKind::network, "no session bus: it would have to be started"};
    }
    return std::string(env);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      GString* escaped = g_string_new("unix:path=");
      gchar* value = g_dbus_address_escape_value(socket.c_str());
      g_string_append(escaped, value);
      g_free(value);
      std::string address(escaped->str);
      g_string_free(escaped, TRUE);
      return address;
    }
  }
  return Error{ErrorKind::network, "no session bus"};
}

// Text as a D-Bus string takes it: valid UTF-8 (service text may be anything).
std::string validUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// A body for a service that reads markup in it: "<", ">" and "&" of a home ID or a reason are
// shown as they are.
std::string escapedMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// What the service has said of the notices it shows, from its signals; on the loop's thread.
struct Signals {
  std::set<std::uint32_t> clicked;  // their default action invoked
  std::set<std::uint32_t> closed;
};

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
              GVariant* parameters, gpointer data) {
  Signals& heard = **static_cast<std::shared_ptr<Signals>*>(data);
  if (g_strcmp0(name, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (g_strcmp0(action, "default") == 0) heard.clicked.insert(id);
  } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    heard.closed.insert(id);
  }
}

void dropSignals(gpointer data) {
  delete static_cast<std::shared_ptr<Signals>*>(data);
}

// The service's capabilities: whether it reads markup in a body, and shows actions.
struct Capabilities {
  bool markup = false;
  bool actions = false;
};

Result<Capabilities> capabilitiesOf(BusLoop& loop, GDBusConnection* bus,
                                    const NoticeOptions& options) {
  auto reply = loop.call(bus, kService, kPath, kService, "GetCapabilities", nullptr, "(as)",
                         options.answerLimit, {});
  if (!reply) return reply.error();
  Capabilities found;
  GVariantIter* names = nullptr;
  g_variant_get(reply->get(), "(as)", &names);
  const gchar* name = nullptr;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (g_strcmp0(name, "body-markup") == 0) found.markup = true;
    if (g_strcmp0(name, "actions") == 0) found.actions = true;
  }
  g_variant_iter_free(names);
  return found;
}

GVariant* notifyArguments(const DesktopNotice& notice, const Capabilities& service,
                          const NoticeOptions& options) {
  const std::string body = validUtf8(notice.body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (service.actions) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "열기");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.urgent ? 2 : 1));
  // An urgent notice stays until the user closes it; another goes with the wait for its click.
  const auto expire = notice.urgent ? 0 : static_cast<gint32>(options.clickWait.count());
  return g_variant_new("(susssasa{sv}i)", version::kProductName, 0u, kDesktopEntry,
                       validUtf8(notice.summary).c_str(),
                       (service.markup ? escapedMarkup(body) : body).c_str(), &actions, &hints,
                       expire);
}

// Waits for the notice `id` to be clicked or closed, up to the click wait: a click starts the
// window on the home.
Status awaitClick(BusLoop& loop, const Signals& heard, std::uint32_t id,
                  const DesktopNotice& notice, const NoticeOptions& options) {
  loop.runUntil([&] { return heard.clicked.count(id) > 0 || heard.closed.count(id) > 0; },
                options.clickWait, options.stop);
  if (heard.clicked.count(id) == 0) return {};
  const Starter start = options.start ? options.start : platform::startDetached;
  if (!start(windowCommand(notice.homeID))) {
    return Error{ErrorKind::input, "the window program could not be started"};
  }
  return {};
}

}  // namespace

Status showNotice(const DesktopNotice& notice, const NoticeOptions& options) {
  auto address = sessionBusAddress(options.busAddress);
  if (!address) return address.error();
  BusLoop loop;
  // A stop ends only the wait for a click: a stopped run's notice still goes out, each step
  // bounded on its own.
  auto bus = loop.connect(address.value(), options.answerLimit, {});
  if (!bus) return bus.error();
  // Subscribed before the notice goes out: the service may answer a click at once.
  auto heard = std::make_shared<Signals>();
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus->get(), kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
      new std::shared_ptr<Signals>(heard), dropSignals);
  Status result;
  if (auto service = capabilitiesOf(loop, bus->get(), options); !service) {
    result = service.error();
  } else if (auto reply = loop.call(bus->get(), kService, kPath, kService, "Notify",
                                    notifyArguments(notice, service.value(), options), "(u)",
                                    options.answerLimit, {});
             !reply) {
    result = reply.error();
  } else if (service->actions) {
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    result = awaitClick(loop, *heard, id, notice, options);
  }
  g_dbus_connection_signal_unsubscribe(bus->get(), subscription);
  return result;
}

}  // namespace tovrin::notify
