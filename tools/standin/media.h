#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::standin {

constexpr int kPhotoWidth = 480;
constexpr int kPhotoHeight = 320;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Seven-segment figures, segments a to g: top, upper right, lower right, bottom, lower left,
// upper left, middle. Bit i of an entry lights segment i.
inline constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3f, 0x06, 0x5b, 0x4f, 0x66,
                                                                0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// Where the segments of figure `index` out of `count` sit on a width x height picture: the
// figures are as large as fit, centred.
std::array<Rect, 7> segmentRects(int index, int count, int width, int height);

// A picture showing `digits` in large light figures on a dark ground (a red one for a private
// post), encoded as PNG or JPEG.
Result<std::string> renderPhoto(std::string_view digits, bool jpeg, bool privatePost,
                                std::uint64_t seed);

// Grows an encoded picture to `size` bytes with a block that image readers skip (a private
// PNG chunk, JPEG comment segments), filled with bytes that do not compress, so benchmarks
// can ask for photos of a given size that still open. A picture that is already as large, or
// too close to it to fit such a block, stays as it is.
std::string padImage(std::string image, bool jpeg, std::size_t size, std::uint64_t seed);

// The smallest video there is: a file-type box and an empty media-data box.
constexpr std::uint64_t kMinVideoBytes = 32;

// Bytes [offset, offset + n) of a `size`-byte stand-in video: an MP4 file-type box, then one
// media-data box of bytes that follow from `seed`. Any piece can be made on its own, so large
// videos stream without being held in memory.
void videoBytes(std::uint64_t seed, std::uint64_t size, std::uint64_t offset, char* out,
                std::size_t n);

}  // namespace tovrin::standin
