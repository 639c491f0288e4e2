#include "core/content_hash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/media_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

// Bytes that differ from one place to the next, so that a piece hashed twice, left out or
// taken out of order changes the digest.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// The digests the tools users check with print for the same bytes.
std::string toolDigest(const std::string& tool, const std::string& path) {
  auto program = test::findProgram(tool);
  if (!program) return "";
  auto r = test::runProcess({*program, path});
  return r.out.substr(0, r.out.find(' '));
}

TEST(ContentHash, MatchesTheCommandLineToolsWhateverThePieces) {
  test::TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{(1u << 20) + 7}}) {
    const std::string bytes = patterned(size);
    const std::string path = dir.folder() + "f" + std::to_string(size);
    std::ofstream(path, std::ios::binary) << bytes;
    for (const auto& [algorithm, tool] :
         {std::pair{"xxh3-128", "xxh128sum"}, std::pair{"sha256", "sha256sum"}}) {
      SCOPED_TRACE(std::string(algorithm) + " of " + std::to_string(size) + " bytes");
      auto whole = hashFile(path, algorithm);
      ASSERT_TRUE(whole.ok()) << whole.error().message;
      EXPECT_EQ(whole->algorithm, algorithm);
      const std::string expected = toolDigest(tool, path);
      if (!expected.empty()) {
        EXPECT_EQ(whole->hex, expected);
      }

      auto pieces = ContentHasher::of(algorithm);
      ASSERT_TRUE(pieces.has_value());
      for (std::size_t at = 0; at < size; at += 1000) {
        pieces->update(std::string_view(bytes).substr(at, 1000));
      }
      EXPECT_EQ(pieces->finish(), whole.value());
    }
  }
  EXPECT_EQ(hashFile(dir.folder() + "f3", "sha256")->hex.size(), 64u);
  EXPECT_EQ(hashFile(dir.folder() + "f3", "xxh3-128")->hex.size(), 32u);
}

TEST(ContentHash, UnknownAlgorithmsAndUnreadableFilesAreErrors) {
  test::TempDir dir;
  std::ofstream(dir.folder() + "f") << "x";
  EXPECT_FALSE(ContentHasher::of("md5").has_value());
  EXPECT_FALSE(hashFile(dir.folder() + "f", "md5").ok());
  auto missing = hashFile(dir.folder() + "missing", "xxh3-128");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing"), std::string::npos);
}

// The digest taken while a body is written is that of the file as it lies on disk, and the file
// the body, whether it came in small pieces that are gathered, in large ones written as they
// are, or in both by turns, a large piece written after the small ones gathered before it.
TEST(ContentHash, AMediaFileHashesWhatItWrites) {
  test::TempDir dir;
  http::ResponseHead ok;
  ok.status = 200;
  const std::vector<std::size_t> pieceRuns[] = {
      {std::size_t{16} << 10},
      {std::size_t{1} << 20},
      {std::size_t{100} << 10},
      {std::size_t{5} << 10, std::size_t{100} << 10, 1, (std::size_t{32} << 10) - 1},
  };
  for (const std::vector<std::size_t>& pieces : pieceRuns) {
    for (std::size_t size : {std::size_t{1}, (std::size_t{256} << 10) - 1, std::size_t{256} << 10,
                             (std::size_t{3} << 20) + 5}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(pieces[0]) +
                   (pieces.size() > 1 ? " and others by turns" : ""));
      const std::string bytes = patterned(size);
      MediaFile file(dir.folder());
      ASSERT_TRUE(file.begin(ok).ok());
      for (std::size_t at = 0, turn = 0; at < size; at += pieces[turn++ % pieces.size()]) {
        ASSERT_TRUE(
            file.write(std::string_view(bytes).substr(at, pieces[turn % pieces.size()])).ok());
      }
      EXPECT_EQ(file.bytes(), size);
      ASSERT_TRUE(file.commit("saved").ok());
      EXPECT_EQ(test::readFile(dir.path() / "saved"), bytes);
      auto onDisk = hashFile(dir.folder() + "saved", std::string(kSavedFileHash));
      ASSERT_TRUE(onDisk.ok());
      EXPECT_EQ(file.digest(), onDisk.value());
    }
  }
}

}  // namespace
}  // namespace tovrin
