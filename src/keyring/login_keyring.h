#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

// The login (the cookie text) that scheduled runs use, kept in the desktop's keyring rather than
// in a file: the Secret Service (GNOME Keyring, KWallet, KeePassXC) on Linux, the Keychain on
// macOS. One login for each service base.
//
// Nothing here ever asks the user to unlock the keyring: a run without anyone at the screen would
// wait for an answer that never comes. A locked keyring is told as such, and every call gives up
// after kKeyringWait. The cookie is written nowhere but into the keyring: no error's text holds
// it.
namespace tovrin::keyring {

enum class KeyringFailure {
  noService,      // no keyring on this desktop: no Secret Service on the session bus, no bus
  locked,         // the keyring is locked, or its owner refused to open it
  nothingStored,  // the keyring has no login for that service base
  failed,         // any other failure: one that took longer than kKeyringWait among them
};

struct KeyringError {
  KeyringFailure failure;
  std::string message;  // for people, in English, as the other errors' texts are
};

using KeyringStatus = Result<void, KeyringError>;

// Long enough for a keyring started on demand by the session bus, short enough that a run that
// has to go without its login does not seem stuck.
inline constexpr std::chrono::seconds kKeyringWait{5};

// Keeps `cookie` as the login for `serviceBase` (such as "https://grumvale.example"), in place
// of the one kept before.
KeyringStatus storeLogin(std::string_view serviceBase, std::string_view cookie);

// The login kept for `serviceBase`, byte for byte as it was stored.
Result<std::string, KeyringError> readLogin(std::string_view serviceBase);

// Removes the login kept for `serviceBase`. Nothing kept is no failure: forgetting twice is fine.
KeyringStatus forgetLogin(std::string_view serviceBase);

}  // namespace tovrin::keyring
