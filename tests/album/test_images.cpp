/*
 * Builds pictures in memory for tests: a JPEG encoded by libvips, and a PNG assembled by hand from
 * chunks, with zlib giving the compression and the checksums. The PNG path runs from header fields
 * to deflated rows to length-prefixed chunks, so its uncompressed pixels are never held all at
 * once.
 */
#include "test_images.h"

#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace tovrin::test {
namespace {

void bigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  bigEndian(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so the two are joined first.
  const std::string body = std::string(type, 4) + data;
  out += body;
  bigEndian(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                           static_cast<uInt>(body.size()))));
}

}  // namespace

std::string jpegImage(int width, int height) {
  // Initialised once per process; a failed start is remembered, and each later call throws too.
  static const bool started = VIPS_INIT("test") == 0;
  if (!started) throw std::runtime_error("vips does not start");
  VipsImage* ramp = nullptr;
  VipsImage* across = nullptr;
  VipsImage* colour = nullptr;
  void* bytes = nullptr;
  std::size_t size = 0;
  // Band 0 of vips_xyz holds each pixel's x. The cast clips at 255, so a 1200-wide picture
  // brightens over its first 256 columns and stays white after them.
  if (vips_xyz(&ramp, width, height, nullptr) != 0 ||
      vips_extract_band(ramp, &across, 0, nullptr) != 0 ||
      vips_cast(across, &colour, VIPS_FORMAT_UCHAR, nullptr) != 0 ||
      vips_jpegsave_buffer(colour, &bytes, &size, "Q", 85, nullptr) != 0) {
    throw std::runtime_error(vips_error_buffer());
  }
  std::string jpeg(static_cast<const char*>(bytes), size);
  g_free(bytes);
  g_object_unref(colour);
  g_object_unref(across);
  g_object_unref(ramp);
  return jpeg;
}

std::string zeroPng(int width, int height) {
  std::string header;
  bigEndian(header, static_cast<std::uint32_t>(width));
  bigEndian(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  z_stream z{};
  deflateInit(&z, 9);
  const std::string row(static_cast<std::size_t>(width) + 1, '\0');  // filter byte, pixels
  std::string compressed;
  char out[1 << 16];
  // One pass more than there are rows: with height 2, passes 0 and 1 feed a row each, and pass 2
  // feeds nothing and ends the stream.
  for (int y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A full output buffer may mean that more is waiting, so deflate runs again until it leaves
    // room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", "");
  return png;
}

std::string truncatedJpeg() {
  const std::string whole = jpegImage(1200, 900);
  return whole.substr(0, whole.size() / 2);
}

}  // namespace tovrin::test
