#pragma once

#include <string>

// The decoding side of the album's thumbnails, run only in the decoder process: a decoder that
// a hostile file crashes or drives out of memory costs that one thumbnail, never the run.
namespace tovrin::album {

// The long side of a thumbnail at most, in pixels.
inline constexpr int kThumbnailSide = 320;

// A picture larger than this is not decoded: a real photo is far smaller, and a file claiming
// more is a decompression bomb or a mistake.
inline constexpr long long kMaxPixels = 100'000'000;

// What became of one thumbnail. `result` is "made", "not an image", "too large", "damaged", or
// "cannot write" when the thumbnail could not be written: the words of the answer, which the
// run reads as its states (catalog::ThumbnailState). This process links none of the run's code.
struct Decoded {
  std::string result;
  int width = 0;
  int height = 0;
  std::string detail{};
};

// Sets up the decoder library for untrusted input: only the JPEG, PNG, GIF and WebP loaders,
// one thread. False when it cannot start.
bool startDecoder(const char* program);

// Makes the thumbnail of `source` as a JPEG at `target`, decoding the source at a reduced size
// where its format allows, and only after its header has shown a picture of a sane size.
// `target` is made anew: whatever stands under that name already, a link included, makes it
// "cannot write".
Decoded makeThumbnail(const std::string& source, const std::string& target);

}  // namespace tovrin::album
