/*
 * Draws post numbers as seven-segment pictures and makes filler for large photos and videos.
 * renderPhoto paints ground, frame and the figures placed by segmentRects onto a Canvas, then
 * encodes its pixels into a string; padImage can grow that string with a block of noise in the
 * matching format. videoBytes works apart from these, computing any piece of a video from the seed
 * and the file position.
 */
#include "standin/media.h"

#include <stb_image_write.h>

#include <algorithm>
#include <vector>

#include "standin/home.h"

namespace tovrin::standin {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};

// Dark enough that light figures stand out, also after JPEG compression.
constexpr std::array<Colour, 6> kGrounds = {
    {{31, 58, 96}, {22, 92, 76}, {88, 48, 110}, {120, 66, 24}, {48, 48, 48}, {18, 84, 112}}};
constexpr Colour kPrivateGround{128, 24, 40};
constexpr Colour kFigure{245, 245, 240};
constexpr Colour kFrame{200, 200, 190};

class Canvas {
 public:
  Canvas(int width, int height, Colour fill)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height) * 3) {
    this->fill({0, 0, width, height}, fill);
  }

  // Clips to the canvas, so a rectangle partly or wholly outside writes nothing out of bounds.
  // Pixels are three bytes each, row by row: on a 480-wide canvas, (10, 2) starts at (2 * 480 +
  // 10) * 3 = 2910.
  void fill(Rect r, Colour c) {
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.w, width_), y1 = std::min(r.y + r.h, height_);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)) *
                  3;
        pixels_[at] = c.r;
        pixels_[at + 1] = c.g;
        pixels_[at + 2] = c.b;
      }
    }
  }

  const std::uint8_t* data() const { return pixels_.data(); }

 private:
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

void putBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Bytes that no compressor along the way can shrink, the same for the same seed.
std::string noise(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // One mixed word serves eight bytes, lowest first: byte 10 is bits 16 to 23 of word 1.
    if (i % 8 == 0) word = mix64(seed ^ (i / 8));
    out[i] = static_cast<char>((word >> (8 * (i % 8))) & 0xff);
  }
  return out;
}

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Before the closing IEND chunk. The type is ancillary, private and safe to copy, so readers
// skip it.
std::string padPng(std::string image, std::size_t size, std::uint64_t seed) {
  constexpr std::size_t kIend = 12, kChunkOverhead = 12;
  // A chunk's length, type and CRC take 12 bytes, so a smaller gap cannot be filled exactly.
  // Growing 5000 bytes to 6000 takes 988 bytes of noise.
  if (image.size() < kIend || size < image.size() + kChunkOverhead) return image;
  std::string typeAndData = "tvPd" + noise(size - image.size() - kChunkOverhead, seed);
  std::string chunk;
  // The length field leaves out the four type bytes, while the CRC covers type and data.
  putBig32(chunk, static_cast<std::uint32_t>(typeAndData.size() - 4));
  chunk += typeAndData;
  putBig32(chunk, crc32(typeAndData));
  image.insert(image.size() - kIend, chunk);
  return image;
}

// Comment segments right after the start-of-image marker, each at most 65537 bytes long
// (marker, 16-bit length, payload).
std::string padJpeg(const std::string& image, std::size_t size, std::uint64_t seed) {
  constexpr std::size_t kMaxSegment = 65537, kSegmentOverhead = 4;
  if (image.size() < 2 || size < image.size() + kSegmentOverhead) return image;
  std::string out = image.substr(0, 2);
  std::size_t left = size - image.size();
  for (std::uint64_t part = 0; left >= kSegmentOverhead; ++part) {
    std::size_t segment = std::min(left, kMaxSegment);
    // Never leave a remainder too small for one more segment.
    if (left - segment != 0 && left - segment < kSegmentOverhead) segment -= kSegmentOverhead;
    out += "\xff\xfe";
    auto length = segment - 2;
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xff);
    out += noise(segment - kSegmentOverhead, mix64(seed ^ part));
    left -= segment;
  }
  out.append(image, 2);
  return out;
}

}  // namespace

std::array<Rect, 7> segmentRects(int index, int count, int width, int height) {
  const int margin = height / 8;
  // The figures and the gaps between them span (4 * count - 1) / 3 figure widths, which gives the
  // first limit below; the second keeps the height inside the margins. On 480 x 320, three figures
  // are 1200 / 11 = 109 pixels wide, while a single one is held to 120.
  const int room = width - 2 * margin;
  // Figures are half as wide as tall, a third of a figure apart.
  int cw = std::min(3 * room / (4 * count - 1), (height - 2 * margin) / 2);
  // Keeps long numbers from shrinking to nothing, even if the row then overruns the picture;
  // Canvas::fill clips what sticks out.
  cw = std::max(cw, 5);
  const int ch = 2 * cw, gap = cw / 3, t = std::max(cw / 5, 1);
  const int total = count * cw + (count - 1) * gap;
  const int x = (width - total) / 2 + index * (cw + gap);
  const int y = (height - ch) / 2;
  const int gTop = ch / 2 - t / 2, gBottom = gTop + t;
  // The order must match the bits of kDigitSegments. Horizontal bars are inset by t and vertical
  // ones stop short of them, so no two overlap.
  return {{
      {x + t, y, cw - 2 * t, t},                       // a
      {x + cw - t, y + t, t, gTop - t},                // b
      {x + cw - t, y + gBottom, t, ch - t - gBottom},  // c
      {x + t, y + ch - t, cw - 2 * t, t},              // d
      {x, y + gBottom, t, ch - t - gBottom},           // e
      {x, y + t, t, gTop - t},                         // f
      {x + t, y + gTop, cw - 2 * t, t},                // g
  }};
}

Result<std::string> renderPhoto(std::string_view digits, bool jpeg, bool privatePost,
                                std::uint64_t seed) {
  Colour ground = privatePost ? kPrivateGround : kGrounds[seed % kGrounds.size()];
  Canvas canvas(kPhotoWidth, kPhotoHeight, ground);
  const int border = 6;
  canvas.fill({0, 0, kPhotoWidth, border}, kFrame);
  canvas.fill({0, kPhotoHeight - border, kPhotoWidth, border}, kFrame);
  canvas.fill({0, 0, border, kPhotoHeight}, kFrame);
  canvas.fill({kPhotoWidth - border, 0, border, kPhotoHeight}, kFrame);
  const int count = static_cast<int>(digits.size());
  for (int i = 0; i < count; ++i) {
    char c = digits[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return Error{ErrorKind::input, "a photo shows digits only"};
    auto segments = segmentRects(i, count, kPhotoWidth, kPhotoHeight);
    for (int s = 0; s < 7; ++s) {
      if (kDigitSegments[static_cast<std::size_t>(c - '0')] & (1u << s)) {
        canvas.fill(segments[static_cast<std::size_t>(s)], kFigure);
      }
    }
  }
  std::string out;
  int ok =
      jpeg ? stbi_write_jpg_to_func(appendTo, &out, kPhotoWidth, kPhotoHeight, 3, canvas.data(), 90)
           : stbi_write_png_to_func(appendTo, &out, kPhotoWidth, kPhotoHeight, 3, canvas.data(),
                                    kPhotoWidth * 3);
  if (!ok) return Error{ErrorKind::input, "cannot encode the photo"};
  return out;
}

// jpeg must match how the image was encoded, since it decides where the block goes.
std::string padImage(std::string image, bool jpeg, std::size_t size, std::uint64_t seed) {
  if (size <= image.size()) return image;
  return jpeg ? padJpeg(image, size, seed) : padPng(std::move(image), size, seed);
}

void videoBytes(std::uint64_t seed, std::uint64_t size, std::uint64_t offset, char* out,
                std::size_t n) {
  // The length is passed because the text holds zero bytes. The literal is split after \x18, as
  // the f of ftyp would otherwise be read as another hex digit.
  std::string head(
      "\0\0\0\x18"
      "ftypisom\0\0\x02\0isommp42",
      24);
  // The box length includes its own 8-byte header, so size must be at least kMinVideoBytes; below
  // 24 the subtraction would wrap.
  std::uint64_t media = size - 24;
  putBig32(head, static_cast<std::uint32_t>(media));
  head += "mdat";
  std::uint64_t word = 0, wordIndex = ~std::uint64_t{0};
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t at = offset + i;
    if (at < head.size()) {
      out[i] = head[at];
      continue;
    }
    // Counted from the start of the media data, not of the piece, so separately made pieces join
    // up: file offset 40 is byte 0 of word 1 wherever the piece begins.
    std::uint64_t p = at - head.size();
    if (p / 8 != wordIndex) {
      wordIndex = p / 8;
      word = mix64(seed ^ wordIndex);
    }
    out[i] = static_cast<char>((word >> (8 * (p % 8))) & 0xff);
  }
}

}  // namespace tovrin::standin
