#include "album/thumbnail_decode.h"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "core/errno_text.h"

namespace tovrin::album {
namespace {

// The loaders of the formats the service hands out; every other one (PDF, SVG, TIFF, the
// ImageMagick catch-all, ...) stays blocked.
constexpr std::array kAllowedLoaders = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                        "VipsForeignLoadNsgif", "VipsForeignLoadWebp"};
constexpr std::array kAllowedNicknames = {"jpegload", "pngload", "gifload", "webpload"};

constexpr int kJpegQuality = 80;

std::string takeVipsError() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

bool allowedLoader(const char* name) {
  if (!name) return false;
  const std::string_view nickname = vips_nickname_find(g_type_from_name(name));
  for (const char* allowed : kAllowedNicknames) {
    if (nickname == allowed) return true;
  }
  return false;
}

// A new file at `path` holding `bytes`: never one that stood there, nor what a link there
// points at, so that a name planted in the thumbnails' folder cannot turn the write elsewhere.
// An empty text, or why it could not be written.
std::string writeNew(const std::string& path, const void* bytes, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return path + ": " + errnoText(errno);
  const char* at = static_cast<const char*>(bytes);
  for (std::size_t left = size; left > 0;) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return path + ": " + errnoText(err);
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return path + ": " + errnoText(err);
  }
  return {};
}

// Holds a reference for as long as it lives.
struct ImageRef {
  VipsImage* image = nullptr;
  ImageRef() = default;
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  ~ImageRef() {
    if (image) g_object_unref(image);
  }
};

}  // namespace

bool startDecoder(const char* program) {
  if (VIPS_INIT(program) != 0) return false;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  return true;
}

Decoded makeThumbnail(const std::string& source, const std::string& target) {
  // The header alone first: the format and the size the file claims.
  const char* loader = vips_foreign_find_load(source.c_str());
  if (!allowedLoader(loader)) return {"not an image", 0, 0, takeVipsError()};
  ImageRef header;
  header.image = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                          nullptr);
  if (!header.image) return {"damaged", 0, 0, takeVipsError()};
  const long long pixels =
      static_cast<long long>(header.image->Xsize) * static_cast<long long>(header.image->Ysize);
  if (pixels > kMaxPixels) {
    return {"too large", 0, 0,
            std::to_string(header.image->Xsize) + " x " + std::to_string(header.image->Ysize)};
  }

  ImageRef thumbnail;
  if (vips_thumbnail(source.c_str(), &thumbnail.image, kThumbnailSide, "height", kThumbnailSide,
                     "size", VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    return {"damaged", 0, 0, takeVipsError()};
  }
  VipsImage* out = thumbnail.image;
  ImageRef flat;
  if (vips_image_hasalpha(out)) {
    // A JPEG has no transparency: what shows through it is white, as on the page.
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int rc = vips_flatten(out, &flat.image, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0) return {"damaged", 0, 0, takeVipsError()};
    out = flat.image;
  }
  // The pipeline decodes only as the thumbnail is taken from it, so a file that turns out
  // truncated fails here: in memory, told apart from a thumbnail that cannot be written.
  void* bytes = nullptr;
  std::size_t size = 0;
  if (vips_jpegsave_buffer(out, &bytes, &size, "Q", kJpegQuality, "strip", TRUE, nullptr) != 0) {
    return {"damaged", 0, 0, takeVipsError()};
  }
  const Decoded made{"made", out->Xsize, out->Ysize, {}};
  const std::string failure = writeNew(target, bytes, size);
  g_free(bytes);
  if (!failure.empty()) return {"cannot write", 0, 0, failure};
  return made;
}

}  // namespace tovrin::album
