#pragma once

#include <string>

// Pictures for the album's tests, made here rather than kept as files: real ones, and the
// hostile kinds a service could hand out.
namespace tovrin::test {

// A JPEG of `width` x `height` with a gradient in it.
std::string jpegImage(int width, int height);
// A PNG that claims `width` x `height` and holds only zero bytes, compressed: a few hundred
// KiB at most that decode to width x height bytes.
std::string zeroPng(int width, int height);
// The first half of a JPEG.
std::string truncatedJpeg();

}  // namespace tovrin::test
