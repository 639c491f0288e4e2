#include "keyring/login_keyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/private_keyring.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tovrin::keyring {
namespace {

constexpr const char* kBase = "https://grumvale.example";

using test::PrivateBus;
using test::secretServiceOnBus;

const testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new PrivateBus);

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// A connection of the test's own to the private bus, apart from the one that libsecret shares.
// Every message that comes to it goes to `filter`, on GDBus's own thread, which owns the
// message and returns the one to hand on, or null.
class OwnConnection {
 public:
  OwnConnection(GDBusMessageFilterFunction filter, gpointer data) {
    GError* error = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        PrivateBus::address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!connection_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    filter_ = g_dbus_connection_add_filter(connection_.get(), filter, data, nullptr);
  }

  ~OwnConnection() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_.get(), filter_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  // Asks the bus itself; a failure fails the test.
  void callBus(const char* interface, const char* method, GVariant* parameters) {
    if (!connection_) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", interface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }

 private:
  GObjectPtr<GDBusConnection> connection_;
  guint filter_ = 0;
};

bool isCallFromPeer(GDBusMessage* message, gboolean incoming) {
  return incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
         g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") != 0;
}

// A program that holds the Secret Service's name on the bus and never answers: a keyring that
// hangs, or one that waits for its owner to allow the call. Its calls are kept, unanswered,
// until it goes away.
class SilentService {
 public:
  SilentService() {
    connection_.callBus("org.freedesktop.DBus", "RequestName",
                        g_variant_new("(su)", "org.freedesktop.secrets", 0u));
  }

  ~SilentService() {
    for (GDBusMessage* call : kept_) g_object_unref(call);
  }

  int callsKept() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(kept_.size());
  }

 private:
  static GDBusMessage* keep(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                            gpointer self) {
    if (!isCallFromPeer(message, incoming)) return message;
    auto* service = static_cast<SilentService*>(self);
    std::lock_guard lock(service->mutex_);
    service->kept_.push_back(message);
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<GDBusMessage*> kept_;
  OwnConnection connection_{&SilentService::keep, this};  // last: closed first
};

// The methods called on the bus ("org.freedesktop.Secret.Service.Unlock"), in the order the bus
// passed them on.
class SecretServiceCalls {
 public:
  SecretServiceCalls() {
    const char* rules[] = {"type='method_call'", nullptr};
    connection_.callBus("org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                        g_variant_new("(^asu)", rules, 0u));
  }

  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // The calls it sees are not its own to answer: a monitor that sent anything would be cut off.
  static GDBusMessage* record(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    auto* calls = static_cast<SecretServiceCalls*>(self);
    {
      std::lock_guard lock(calls->mutex_);
      const char* interface = g_dbus_message_get_interface(message);
      const char* member = g_dbus_message_get_member(message);
      calls->seen_.push_back(std::string(interface ? interface : "") + "." +
                             (member ? member : ""));
    }
    g_object_unref(message);
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  OwnConnection connection_{&SecretServiceCalls::record, this};  // last: closed first
};

class LoginKeyring : public testing::Test {
 protected:
  void SetUp() override {
    if (PrivateBus::address.empty()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
  }

  // GNOME Keyring on the private bus, its files in the test's folder, its login collection (the
  // default one) unlocked with a throwaway password.
  void startKeyring() {
    if (!test::PrivateKeyring::available()) {
      GTEST_SKIP() << "no gnome-keyring-daemon (Debian package gnome-keyring)";
    }
    keyring_ = std::make_unique<test::PrivateKeyring>(dir_.path());
    ASSERT_TRUE(keyring_->started());
  }

  // Locks the default collection, as the desktop does when asked to.
  void lockKeyring() {
    GError* error = nullptr;
    GObjectPtr<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    ASSERT_TRUE(service) << error->message;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList objects{collection.get(), nullptr, nullptr};
    ASSERT_TRUE(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &error))
        << error->message;
    ASSERT_TRUE(secret_collection_get_locked(collection.get()));
  }

  // The keyring's items of the login schema, whatever their service base.
  static int storedLogins() {
    static const SecretSchema schema = {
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
        .reserved7 = nullptr};
    GHashTable* all = g_hash_table_new(g_str_hash, g_str_equal);
    // A service of its own: the one libsecret shares would still talk to an earlier test's
    // keyring.
    GError* error = nullptr;
    GObjectPtr<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error));
    if (!service) {
      ADD_FAILURE() << error->message;
      g_hash_table_unref(all);
      return -1;
    }
    GList* found =
        secret_service_search_sync(service.get(), &schema, all, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(all);
    EXPECT_EQ(error, nullptr) << error->message;
    const int count = static_cast<int>(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    return count;
  }

  // The next test in this program may want a bus without it.
  void TearDown() override { keyring_.reset(); }

  test::TempDir dir_;
  std::unique_ptr<test::PrivateKeyring> keyring_;
};

TEST_F(LoginKeyring, GivesBackWhatWasStoredByteForByte) {
  startKeyring();
  std::vector<std::string> cookies = {
      "session=abc123",
      "PHPSESSID=9f8e; 이름=홍길동; path = /; lang=ko",
      "  spaces around and a=b=c inside  ",
  };
  // Long, as the cookies of a logged-in browser are.
  std::string big(4096, 'x');
  big[2000] = ';';
  big[2001] = ' ';
  big[4000] = '=';
  cookies.push_back(big);
  for (const std::string& cookie : cookies) {
    ASSERT_TRUE(storeLogin(kBase, cookie).ok()) << cookie;
    const auto read = readLogin(kBase);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value(), cookie);
  }
}

TEST_F(LoginKeyring, StoringAgainKeepsOneLoginForEachServiceBase) {
  startKeyring();
  ASSERT_TRUE(storeLogin(kBase, "first=1").ok());
  ASSERT_TRUE(storeLogin(kBase, "second=2").ok());
  ASSERT_TRUE(storeLogin("http://127.0.0.1:8080", "other=3").ok());
  EXPECT_EQ(storedLogins(), 2);
  const auto read = readLogin(kBase);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value(), "second=2");
  const auto other = readLogin("http://127.0.0.1:8080");
  ASSERT_TRUE(other.ok()) << other.error().message;
  EXPECT_EQ(other.value(), "other=3");
}

TEST_F(LoginKeyring, ForgottenOrNeverStoredIsNothingStored) {
  startKeyring();
  EXPECT_EQ(readLogin(kBase).error().failure, KeyringFailure::nothingStored);
  EXPECT_TRUE(forgetLogin(kBase).ok()) << "forgetting nothing";

  ASSERT_TRUE(storeLogin(kBase, "a=b").ok());
  ASSERT_TRUE(storeLogin("http://127.0.0.1:8080", "c=d").ok());
  const KeyringStatus forgotten = forgetLogin(kBase);
  ASSERT_TRUE(forgotten.ok()) << forgotten.error().message;
  EXPECT_EQ(readLogin(kBase).error().failure, KeyringFailure::nothingStored);
  EXPECT_TRUE(readLogin("http://127.0.0.1:8080").ok()) << "another base's login stays";
  EXPECT_TRUE(forgetLogin(kBase).ok()) << "forgetting twice";
}

// Not the deadline's failure: a bus without a keyring answers at once that there is none.
TEST_F(LoginKeyring, NoSecretServiceOnTheBusIsNoService) {
  ASSERT_FALSE(secretServiceOnBus());
  const KeyringStatus stored = storeLogin(kBase, "a=b");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().failure, KeyringFailure::noService) << stored.error().message;
  const auto read = readLogin(kBase);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().failure, KeyringFailure::noService) << read.error().message;
  const KeyringStatus forgotten = forgetLogin(kBase);
  ASSERT_FALSE(forgotten.ok());
  EXPECT_EQ(forgotten.error().failure, KeyringFailure::noService) << forgotten.error().message;
}

// However the keyring hangs, a call gives up at kKeyringWait rather than at D-Bus's own limit
// (25 s) or never, as when the keyring waits for a prompt no one answers.
TEST_F(LoginKeyring, AKeyringThatDoesNotAnswerIsGivenUpOn) {
  {
    const SilentService silent;
    ASSERT_TRUE(secretServiceOnBus());
    const auto read = readLogin(kBase);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().failure, KeyringFailure::failed);
    EXPECT_NE(read.error().message.find("did not answer in 5 s"), std::string::npos)
        << read.error().message;
    EXPECT_GE(silent.callsKept(), 1);
  }
  EXPECT_TRUE(test::waitUntil([] { return !secretServiceOnBus(); }));
}

// A call of the test's own on the bus, which no keyring call makes.
void markOnBus() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

// No prompt to unlock it, which would wait for someone at the screen (here, with no prompter on
// the bus, it would fail at once): each call says it is locked without asking the keyring to
// unlock, and no error's text holds the login.
TEST_F(LoginKeyring, LockedKeyringIsToldWithoutAsking) {
  startKeyring();
  const std::string cookie = "secret=do-not-show";
  ASSERT_TRUE(storeLogin(kBase, cookie).ok());
  lockKeyring();
  const SecretServiceCalls calls;

  const auto read = readLogin(kBase);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().failure, KeyringFailure::locked) << read.error().message;
  const KeyringStatus stored = storeLogin(kBase, "new=1");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().failure, KeyringFailure::locked) << stored.error().message;
  const KeyringStatus forgotten = forgetLogin(kBase);
  ASSERT_FALSE(forgotten.ok());
  EXPECT_EQ(forgotten.error().failure, KeyringFailure::locked) << forgotten.error().message;
  for (const std::string& text :
       {read.error().message, stored.error().message, forgotten.error().message}) {
    EXPECT_EQ(text.find("do-not-show"), std::string::npos) << text;
  }

  // The bus passes calls on in order: once the mark is seen, so is every call before it.
  markOnBus();
  const auto marked = [&] {
    const std::vector<std::string> seen = calls.seen();
    return std::find(seen.begin(), seen.end(), "org.freedesktop.DBus.GetId") != seen.end();
  };
  ASSERT_TRUE(test::waitUntil(marked));
  const std::vector<std::string> seen = calls.seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "org.freedesktop.Secret.Service.SearchItems"),
            seen.end())
      << "the monitor sees the keyring's calls";
  for (const std::string& call : seen) {
    EXPECT_EQ(call.find("Unlock"), std::string::npos) << call;
    EXPECT_EQ(call.find("org.freedesktop.Secret.Prompt"), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace tovrin::keyring
