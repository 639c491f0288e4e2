#include "notify/bus_loop.h"

#include <atomic>

namespace tovrin::notify {
namespace {

Error errorOf(GError* error, const std::string& what) {
  const bool late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  Error result{late ? ErrorKind::timeout : ErrorKind::network, what + ": " + error->message};
  g_error_free(error);
  return result;
}

Error noAnswer(const std::string& what, const StopToken& stop) {
  if (stop.stop_requested()) return Error{ErrorKind::stopped, what + ": stopped"};
  return Error{ErrorKind::timeout, what + ": no answer in time"};
}

}  // namespace

// Shared by the waiting code and the step's callback: a step given up on may still answer
// later, when the loop is drained, and its answer then has somewhere to go.
struct BusLoop::Answer {
  GAsyncResult* result = nullptr;
  ~Answer() {
    if (result) g_object_unref(result);
  }
  static void keep(GObject*, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
    (*answer)->result = G_ASYNC_RESULT(g_object_ref(result));
    delete answer;
  }
};

BusLoop::BusLoop() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

BusLoop::~BusLoop() {
  // What is still queued (a connection's last signals, a late answer) is dispatched, and freed,
  // before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

bool BusLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       const StopToken& stop) {
  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(limit.count(), 0)));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context_);
  std::atomic<bool> stopped{false};
  StopCallback wake(stop, [this, &stopped] {
    stopped = true;
    g_main_context_wakeup(context_);
  });
  while (!done() && !late && !stopped) g_main_context_iteration(context_, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

GAsyncResult* BusLoop::await(const std::shared_ptr<Answer>& answer, GCancellable* cancel,
                             std::chrono::milliseconds limit, const StopToken& stop) {
  if (!runUntil([&answer] { return answer->result != nullptr; }, limit, stop)) {
    g_cancellable_cancel(cancel);
    return nullptr;
  }
  return answer->result;
}

Result<Bus> BusLoop::connect(const std::string& address, std::chrono::milliseconds limit,
                             const StopToken& stop) {
  auto answer = std::make_shared<Answer>();
  GCancellable* cancel = g_cancellable_new();
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, cancel, Answer::keep,
                                    new std::shared_ptr<Answer>(answer));
  GAsyncResult* result = await(answer, cancel, limit, stop);
  g_object_unref(cancel);
  if (!result) return noAnswer("session bus", stop);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!bus) return errorOf(error, "session bus");
  // The connection is this notice's alone: its end must not end the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Bus(bus);
}

Result<Reply> BusLoop::call(GDBusConnection* bus, const char* destination, const char* path,
                            const char* interface, const char* method, GVariant* arguments,
                            const char* replyType, std::chrono::milliseconds limit,
                            const StopToken& stop) {
  auto answer = std::make_shared<Answer>();
  GCancellable* cancel = g_cancellable_new();
  const auto timeout = static_cast<gint>(limit.count());
  g_dbus_connection_call(bus, destination, path, interface, method, arguments,
                         G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeout, cancel,
                         Answer::keep, new std::shared_ptr<Answer>(answer));
  // The call's own timeout ends it; the loop's limit, a little later, only guards against a
  // reply that never comes back to this context.
  GAsyncResult* result = await(answer, cancel, limit + std::chrono::milliseconds(500), stop);
  g_object_unref(cancel);
  const std::string what = std::string(interface) + "." + method;
  if (!result) return noAnswer(what, stop);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
  if (!reply) return errorOf(error, what);
  return Reply(reply);
}

}  // namespace tovrin::notify
