#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::test {

// One start of the viewer stand-in.
struct ViewerCall {
  bool folderExisted = false;  // whether the first argument named a folder at that moment
  std::vector<std::string> args;
  bool operator==(const ViewerCall&) const = default;
};

// A stand-in for the desktop's file viewer (xdg-open), put into `bin`, which the test places
// first on the PATH: every start records its arguments.
class RecordingViewer {
 public:
  explicit RecordingViewer(const std::filesystem::path& bin,
                           std::filesystem::perms perms = std::filesystem::perms::owner_all);
  const std::filesystem::path& path() const { return path_; }
  // The starts that have ended, in no set order.
  std::vector<ViewerCall> calls() const;
  // Whether at least `count` starts have ended by the deadline.
  bool waitForCalls(std::size_t count,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path records_;
};

}  // namespace tovrin::test
