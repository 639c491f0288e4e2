// The login keychain, through the Security framework: one generic password for each service
// base, its service "io.tovrin.Login" and its account the base.

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <string>
#include <type_traits>

#include "keyring/login_keyring.h"

namespace tovrin::keyring {
namespace {

constexpr const char* kLoginService = "io.tovrin.Login";

struct Release {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <class Ref>
using Held = std::unique_ptr<std::remove_pointer_t<Ref>, Release>;

Held<CFStringRef> cfText(std::string_view text) {
  return Held<CFStringRef>(
      CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::string statusText(OSStatus status) {
  const Held<CFStringRef> words(SecCopyErrorMessageString(status, nullptr));
  char buffer[512] = "";
  if (!words || !CFStringGetCString(words.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
    return "error " + std::to_string(status);
  }
  return buffer;
}

KeyringError statusError(std::string_view what, OSStatus status) {
  KeyringFailure failure = KeyringFailure::failed;
  switch (status) {
    case errSecItemNotFound:
      failure = KeyringFailure::nothingStored;
      break;
    case errSecInteractionNotAllowed:
    case errSecAuthFailed:
    case errSecUserCanceled:
      failure = KeyringFailure::locked;
      break;
    case errSecNotAvailable:
    case errSecNoSuchKeychain:
    case errSecNoDefaultKeychain:
      failure = KeyringFailure::noService;
      break;
    default:
      break;
  }
  return KeyringError{failure, std::string(what) + ": " + statusText(status)};
}

// The item of `serviceBase`'s login; a locked keychain fails rather than asks to be unlocked.
Held<CFMutableDictionaryRef> loginQuery(std::string_view serviceBase) {
  Held<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, cfText(kLoginService).get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, cfText(serviceBase).get());
  // Deprecated for LocalAuthentication's context, which a command-line program has no use for;
  // it still keeps the keychain from asking.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  CFDictionarySetValue(query.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
#pragma clang diagnostic pop
  return query;
}

}  // namespace

KeyringStatus storeLogin(std::string_view serviceBase, std::string_view cookie) {
  const Held<CFMutableDictionaryRef> query = loginQuery(serviceBase);
  const Held<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(cookie.data()),
                                          static_cast<CFIndex>(cookie.size())));
  const Held<CFStringRef> label = cfText("Tovrin login for " + std::string(serviceBase));
  Held<CFMutableDictionaryRef> values(CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(values.get(), kSecValueData, data.get());
  CFDictionarySetValue(values.get(), kSecAttrLabel, label.get());
  OSStatus status = SecItemUpdate(query.get(), values.get());
  if (status == errSecItemNotFound) {
    CFDictionarySetValue(query.get(), kSecValueData, data.get());
    CFDictionarySetValue(query.get(), kSecAttrLabel, label.get());
    status = SecItemAdd(query.get(), nullptr);
  }
  if (status != errSecSuccess) return statusError("cannot store the login in the keychain", status);
  return {};
}

Result<std::string, KeyringError> readLogin(std::string_view serviceBase) {
  const Held<CFMutableDictionaryRef> query = loginQuery(serviceBase);
  CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef found = nullptr;
  const OSStatus status = SecItemCopyMatching(query.get(), &found);
  if (status != errSecSuccess)
    return statusError("cannot read the login from the keychain", status);
  const Held<CFDataRef> data(static_cast<CFDataRef>(found));
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                     static_cast<std::size_t>(CFDataGetLength(data.get())));
}

KeyringStatus forgetLogin(std::string_view serviceBase) {
  const OSStatus status = SecItemDelete(loginQuery(serviceBase).get());
  if (status != errSecSuccess && status != errSecItemNotFound) {
    return statusError("cannot remove the login from the keychain", status);
  }
  return {};
}

}  // namespace tovrin::keyring
