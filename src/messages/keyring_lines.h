#pragma once

#include <string>

#include "keyring/login_keyring.h"

// The lines about the login that scheduled runs keep in the desktop's keyring, in the words of
// the run's own lines. None of them holds the login.
namespace tovrin::messages {

// The login was stored in the keyring, for the scheduled runs to come.
std::string loginKeptLine();

// The keyring could not give the login (none there, locked, nothing stored, or another
// failure): the run goes on without it, and so without the private posts.
std::string keyringUnusableLine(const keyring::KeyringError& error);

}  // namespace tovrin::messages
