// The Secret Service through libsecret. Its simple calls (secret_password_store_sync and the
// like) ask the desktop to unlock a locked collection, and a prompt that no one answers waits
// forever; these calls look at the collection and the items first and never unlock anything.

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/stop_token.h"
#include "keyring/login_keyring.h"

namespace tovrin::keyring {
namespace {

const SecretSchema kLoginSchema = {
    .name = "io.tovrin.Login",
    .flags = SECRET_SCHEMA_NONE,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// Cancels the calls made with cancellable() once kKeyringWait has passed: a service that does
// not answer (or asks someone for leave, as some keyrings do) holds no run up for longer.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    timer_ = JThread([this](StopToken stop) {
      std::mutex mutex;
      std::unique_lock lock(mutex);
      ConditionVariable woken;
      if (!woken.wait_for(lock, stop, kKeyringWait, [&] { return stop.stop_requested(); })) {
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  JThread timer_;  // last, so that it has ended before the cancellable goes
};

KeyringError keyringError(KeyringFailure failure, std::string message) {
  return KeyringError{failure, std::move(message)};
}

// The error of a call that failed with `error` (which may be null: a prompt dismissed).
KeyringError callError(const Deadline& deadline, std::string_view what, GError* error) {
  if (deadline.passed()) {
    return keyringError(KeyringFailure::failed, std::string(what) +
                                                    ": the keyring did not answer in " +
                                                    std::to_string(kKeyringWait.count()) + " s");
  }
  if (error == nullptr) {
    return keyringError(KeyringFailure::locked, std::string(what) + ": refused by the keyring");
  }
  g_dbus_error_strip_remote_error(error);
  std::string message = std::string(what) + ": " + error->message;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    return keyringError(KeyringFailure::locked, std::move(message));
  }
  return keyringError(KeyringFailure::failed, std::move(message));
}

// A session with the Secret Service of the session bus: a service of its own for each call, as
// the one that libsecret shares would outlive a keyring that was restarted.
Result<GObjectPtr<SecretService>, KeyringError> openService(const Deadline& deadline) {
  GError* raw = nullptr;
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw);
  GErrorPtr error(raw);
  if (service != nullptr) return GObjectPtr<SecretService>(service);
  // A bus that is there but does not answer is not a missing keyring.
  if (deadline.passed() || g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return callError(deadline, "cannot reach the keyring", raw);
  }
  if (raw != nullptr) g_dbus_error_strip_remote_error(raw);
  return keyringError(KeyringFailure::noService,
                      std::string("no keyring on the session bus: ") +
                          (raw != nullptr ? raw->message : "no Secret Service"));
}

Attributes loginAttributes(std::string_view serviceBase) {
  const std::string base(serviceBase);
  return Attributes(secret_attributes_build(&kLoginSchema, "service", base.c_str(), nullptr));
}

// Every item of the login for `serviceBase`, locked ones too; with their secrets when asked.
Result<Items, KeyringError> findLogins(SecretService* service, std::string_view serviceBase,
                                       SecretSearchFlags load, const Deadline& deadline) {
  const Attributes attributes = loginAttributes(serviceBase);
  GError* raw = nullptr;
  Items items(secret_service_search_sync(service, &kLoginSchema, attributes.get(),
                                         static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | load),
                                         deadline.cancellable(), &raw));
  GErrorPtr error(raw);
  if (raw != nullptr) return callError(deadline, "cannot search the keyring", raw);
  return items;
}

}  // namespace

KeyringStatus storeLogin(std::string_view serviceBase, std::string_view cookie) {
  const Deadline deadline;
  auto service = openService(deadline);
  if (!service) return service.error();
  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
  GErrorPtr error(raw);
  if (raw != nullptr) return callError(deadline, "cannot open the default keyring", raw);
  if (!collection) {
    return keyringError(KeyringFailure::failed, "the keyring has no default collection");
  }
  if (secret_collection_get_locked(collection.get())) {
    return keyringError(KeyringFailure::locked, "the default keyring is locked");
  }
  const Attributes attributes = loginAttributes(serviceBase);
  const std::string label = "Tovrin login for " + std::string(serviceBase);
  const Value value(
      secret_value_new(cookie.data(), static_cast<gssize>(cookie.size()), "text/plain"));
  // Replacing keeps one item for the service base, whatever was stored there before.
  GObjectPtr<SecretItem> item(secret_item_create_sync(
      collection.get(), &kLoginSchema, attributes.get(), label.c_str(), value.get(),
      SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &raw));
  error.reset(raw);
  if (!item) return callError(deadline, "cannot store the login in the keyring", raw);
  return {};
}

Result<std::string, KeyringError> readLogin(std::string_view serviceBase) {
  const Deadline deadline;
  auto service = openService(deadline);
  if (!service) return service.error();
  auto items = findLogins(service->get(), serviceBase, SECRET_SEARCH_LOAD_SECRETS, deadline);
  if (!items) return items.error();
  if (!items.value()) return keyringError(KeyringFailure::nothingStored, "no login in the keyring");
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) continue;
    const Value value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }
  return keyringError(KeyringFailure::locked, "the keyring that holds the login is locked");
}

KeyringStatus forgetLogin(std::string_view serviceBase) {
  const Deadline deadline;
  auto service = openService(deadline);
  if (!service) return service.error();
  auto items = findLogins(service->get(), serviceBase, SECRET_SEARCH_NONE, deadline);
  if (!items) return items.error();
  bool locked = false;
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    // Deleting from a locked collection would ask to unlock it.
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    GError* raw = nullptr;
    const bool deleted = secret_item_delete_sync(item, deadline.cancellable(), &raw);
    GErrorPtr error(raw);
    if (!deleted) return callError(deadline, "cannot remove the login from the keyring", raw);
  }
  if (locked)
    return keyringError(KeyringFailure::locked, "the keyring that holds the login is locked");
  return {};
}

}  // namespace tovrin::keyring
