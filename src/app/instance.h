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

namespace tovrin::app {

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

// The first instance's end of the channel: a Unix socket (mode 0600) in the folder, guarded by
// a lock file so that only one process serves. Every connection's peer must be this user;
// each brings one link. The channel only ever passes text on: it runs nothing.
class InstanceServer {
 public:
  // Called on the server's own thread with each link received; must not wait for long.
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
  bool forwarded = false;                  // the link went to the running instance: exit 0
  std::unique_ptr<InstanceServer> server;  // this process now serves, until the object goes
};

// The start-up step: forwards `url` (when not empty) to a running instance, or else becomes the
// serving instance. A start-up lock makes the two steps one, so two programs started at the same
// moment cannot both miss each other. An error means neither happened; the program then runs on
// its own and delivers its link itself.
Result<Claim> claimOrForward(const std::filesystem::path& folder, const std::string& url,
                             InstanceServer::Callback onURL);

#endif

}  // namespace tovrin::app
