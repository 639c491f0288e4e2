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

}  // namespace tovrin::test
