#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/stop_token.h"

// The D-Bus steps of a notice, each bounded in time: a main context of their own, run only by
// the thread that makes the loop, so that the answers and the service's signals reach that
// thread alone and no other part of the program runs GLib's loop.
namespace tovrin::notify {

struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct UnrefVariant {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Bus = std::unique_ptr<GDBusConnection, UnrefObject>;
using Reply = std::unique_ptr<GVariant, UnrefVariant>;

class BusLoop {
 public:
  BusLoop();
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Runs the loop until `done` holds, `limit` has passed or `stop` is requested; what `done`
  // says then.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                const StopToken& stop);

  // A connection of its own to the bus at `address`, as a client of the bus daemon.
  Result<Bus> connect(const std::string& address, std::chrono::milliseconds limit,
                      const StopToken& stop);

  // Calls `method` and waits for its reply of type `replyType`. `arguments` (floating, or
  // null for none) is taken.
  Result<Reply> call(GDBusConnection* bus, const char* destination, const char* path,
                     const char* interface, const char* method, GVariant* arguments,
                     const char* replyType, std::chrono::milliseconds limit, const StopToken& stop);

 private:
  struct Answer;
  // Waits for an asynchronous step's answer; null at the limit or a stop, the step then
  // cancelled and left to end on its own.
  GAsyncResult* await(const std::shared_ptr<Answer>& answer, GCancellable* cancel,
                      std::chrono::milliseconds limit, const StopToken& stop);

  GMainContext* context_;
};

}  // namespace tovrin::notify
