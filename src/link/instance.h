#pragma once

// How a link reaches the program when the desktop starts it with the link as its argument, and
// how a second start hands its link to the instance that is already running.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::link {

inline constexpr std::string_view kLinkScheme = "tovrin";
// No link the browser extension makes comes near this; anything longer is refused.
inline constexpr std::size_t kMaxLinkBytes = 4096;

// True for a text that may travel as a link: our scheme (in any case), at most kMaxLinkBytes,
// no NUL.
bool isLinkURL(std::string_view text);

struct LaunchArgs {
  std::string url;      // the link to deliver; empty when there is none
  std::string warning;  // one line for standard error when something was ignored, else empty
};

// The window program takes one argument, a link of our scheme, and nothing else. `args` leaves
// out the program name. The warning never repeats what was ignored: it may hold a cookie.
LaunchArgs readLaunchArgs(const std::vector<std::string>& args);

// readLaunchArgs of the process's own arguments, argv[0] (the program's name) left out, which
// are then overwritten with zero bytes: a link holds the login cookie, and any local user can
// read a process's arguments for as long as it runs. Call it first thing in main.
LaunchArgs takeLaunchArgs(int argc, char** argv);

// Overwrites the text's bytes with zeros and empties it, so that a cookie does not stay behind
// in memory the string gives back.
void wipe(std::string& text);

#if defined(__linux__)

// The per-user folder of the channel: `runtimeDir` ($XDG_RUNTIME_DIR) when it is set, or else
// `tmpRoot`/tovrin-<uid>, made private (0700) when missing. Either must be a real folder (no
// symlink) owned by this user that nobody else may write into, or the result is an error.
Result<std::filesystem::path> channelFolder(const char* runtimeDir,
                                            const std::filesystem::path& tmpRoot = "/tmp");
// channelFolder for this process's environment.
Result<std::filesystem::path> defaultChannelFolder();

// Hands `url` to the instance serving in `folder`. True only when that instance has taken it:
// the caller has nothing more to do and exits with 0. False when nobody serves there, the
// server is not this user's, or it refused the link.
bool forwardToRunningInstance(const std::filesystem::path& folder, const std::string& url);

// Asks the instance serving in `folder` to bring its window forward: what a start without a
// link does. True, false and the checks as for forwardToRunningInstance.
bool askRunningInstanceToComeForward(const std::filesystem::path& folder);

// The first instance's end of the channel: a Unix socket (mode 0600) in the folder, guarded by
// a lock file so that only one process serves. Every connection's peer must be this user;
// each brings one message: a link, or nothing at all, which asks to bring the window forward.
// Both are answered as taken. The channel only ever passes text on: it runs nothing.
class InstanceServer {
 public:
  // Called on the server's own thread with each link received, or with an empty text for a
  // request to bring the window forward; must not wait for long.
  using Callback = std::function<void(std::string url)>;

  // Fails when another process serves in `folder`, or the socket cannot be made. A socket left
  // behind by a process that died is replaced.
  static Result<std::unique_ptr<InstanceServer>> start(const std::filesystem::path& folder,
                                                       Callback onURL);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  struct Impl;
  explicit InstanceServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What a start does with the channel.
struct Claim {
  // The running instance took the link, or the request to come forward: exit 0.
  bool forwarded = false;
  std::unique_ptr<InstanceServer> server;  // this process now serves, until the object goes
};

// The start-up step: forwards `url` to a running instance (or, when it is empty, asks that
// instance to bring its window forward), or else becomes the serving instance. A start-up lock
// makes the two steps one, so two programs started at the same moment cannot both miss each
// other. An error means neither happened; the program then runs on its own and delivers its
// link itself.
Result<Claim> claimOrForward(const std::filesystem::path& folder, const std::string& url,
                             InstanceServer::Callback onURL);

#endif

}  // namespace tovrin::link
