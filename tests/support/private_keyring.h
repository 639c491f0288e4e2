#pragma once

// A D-Bus session bus of the test program's own, and GNOME Keyring on it: what the tests of the
// login kept in the keyring, and of the runs that read it, talk to instead of the desktop's.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin::test {

// The test program's only session bus, which starts no service on demand: what is on it is what
// a test started there. Set up before any test talks to a bus, so that no test ever reaches the
// session bus of the machine; without dbus-daemon the address leads nowhere (and address()
// stays empty). The programs a test starts inherit it. Registered by the test program:
//   const testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new PrivateBus);
class PrivateBus : public testing::Environment {
 public:
  static inline std::string address;

  void SetUp() override;
  void TearDown() override;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> bus_;
};

// Whether a program holds the Secret Service's name on the session bus.
bool secretServiceOnBus();

// GNOME Keyring on the private bus, its files in a folder of its own, its login collection (the
// default one) unlocked with a throwaway password. Going away, it stops the keyring and waits
// until the Secret Service has left the bus: the next test may want a bus without it.
class PrivateKeyring {
 public:
  // Whether gnome-keyring-daemon is there to be started.
  static bool available();

  // Starts it in `dir`; a failure to come onto the bus fails the test (see started()).
  explicit PrivateKeyring(const std::filesystem::path& dir);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Whether it holds the Secret Service's name on the bus.
  bool started() const { return started_; }

 private:
  std::unique_ptr<ChildProcess> keyring_;
  bool started_ = false;
};

}  // namespace tovrin::test
