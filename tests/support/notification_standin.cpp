#include "support/notification_standin.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/stop_token.h"

namespace tovrin::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kInterfaceXml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

NotifyCall callOf(GVariant* parameters) {
  NotifyCall call;
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replacesID, &icon, &summary, &body,
                &actions, &hints, &call.expireTimeout);
  call.appName = app;
  call.icon = icon;
  call.summary = summary;
  call.body = body;
  const gchar* action = nullptr;
  while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
  g_variant_iter_free(actions);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
    gchar* printed = g_variant_print(value, FALSE);
    call.hints[key] = printed;
    g_free(printed);
  }
  g_variant_iter_free(hints);
  return call;
}

}  // namespace

std::optional<std::string> privateBusAddress() {
  const char* given = std::getenv("TOVRIN_TEST_PRIVATE_BUS");
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!given || !*given || !session || std::string(given) != session) return std::nullopt;
  return std::string(given);
}

struct NotificationStandIn::Impl {
  Options options;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint nextID = 1;
  guint ownerID = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<NotifyCall> calls;
  std::optional<bool> owned;  // known once the bus has answered

  JThread thread;

  ~Impl() {
    // The name is given back before the stand-in goes, so that the next one can take it.
    if (ownerID != 0) {
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", kName), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      if (released) g_variant_unref(released);
    }
    g_main_loop_quit(loop);
    if (thread.joinable()) thread.join();
    if (ownerID != 0) g_bus_unown_name(ownerID);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void settle(bool taken) {
    std::lock_guard lock(mutex);
    owned = taken;
    changed.notify_all();
  }

  void answer(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const std::string& c : options.capabilities)
        g_variant_builder_add(&names, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const guint id = nextID++;
      {
        std::lock_guard lock(mutex);
        calls.push_back(callOf(parameters));
        changed.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      if (options.closeAtOnce) {
        g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "NotificationClosed",
                                      g_variant_new("(uu)", id, 1u), nullptr);
      }
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "stand-in", "tovrin", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void serve(const std::string& address) {
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus || !publish()) {
      if (error) g_error_free(error);
      settle(false);
    } else {
      g_main_loop_run(loop);
    }
    g_main_context_pop_thread_default(context);
  }

  bool publish() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<Impl*>(self)->answer(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    const guint object = g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable,
                                                           this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (object == 0) return false;
    ownerID = g_bus_own_name_on_connection(
        bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->settle(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->settle(false);
        },
        this, nullptr);
    return true;
  }
};

NotificationStandIn::NotificationStandIn(const std::string& address, Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->thread = JThread([impl = impl_.get(), address](StopToken) { impl->serve(address); });
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, std::chrono::seconds(20),
                          [this] { return impl_->owned.has_value(); });
}

NotificationStandIn::~NotificationStandIn() = default;

bool NotificationStandIn::owned() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned.value_or(false);
}

std::vector<NotifyCall> NotificationStandIn::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

bool NotificationStandIn::waitForCalls(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return impl_->calls.size() >= count; });
}

void NotificationStandIn::click(std::uint32_t id) {
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kPath, kName, "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
}

}  // namespace tovrin::test
