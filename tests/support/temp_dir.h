#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::test {

// A fresh folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() as text with a trailing "/", the form download folders take.
  std::string folder() const { return path_.string() + "/"; }
  // Names of the regular files directly inside, sorted.
  std::vector<std::string> files() const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);

// The files that process `pid` holds open in `folder` with no name there: bodies being written
// to unnamed files (O_TMPFILE), or files removed while open.
std::size_t unnamedFilesOpen(int pid, const std::filesystem::path& folder);

}  // namespace tovrin::test
