#include "xmp_sidecar.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/media_file.h"
#include "core/text.h"
#include "version.h"

namespace tovrin::sidecar {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using XmpHandle = std::unique_ptr<std::remove_pointer_t<XmpPtr>, decltype(&xmp_free)>;
using XmpText = std::unique_ptr<std::remove_pointer_t<XmpStringPtr>, decltype(&xmp_string_free)>;

// Exempi reports failures through one error code for the whole process, and its thread safety
// is not documented: every use goes through this lock. A packet is small, so the wait is short.
std::mutex& exempiLock() {
  static std::mutex lock;
  return lock;
}

// Called with exempiLock() held. The library is never terminated: sidecars may be written until
// the process ends.
bool exempiReady() {
  static const bool ready = xmp_init();
  return ready;
}

Error exempiError(std::string_view what) {
  return Error{ErrorKind::input, "XMP " + std::string(what) + " failed (Exempi error " +
                                     std::to_string(xmp_get_error()) + ")"};
}

// "YYYY-MM-DDThh:mm:ss+hh:mm" in the local time zone, from the same second as mediaFileName
// takes, so that the sidecar and the medium's name tell the same wall-clock time. Written here
// rather than by Exempi's date setter, which drops the seconds when they are zero.
Result<std::string> localTimeStamp(std::int64_t createdAt) {
  static std::once_flag tzOnce;
  std::call_once(tzOnce, [] { tzset(); });

  std::int64_t seconds = createdAt / 1000;
  if (createdAt % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local) || local.tm_year < -1900 || local.tm_year > 9999 - 1900) {
    return Error{ErrorKind::badAnswer, "creation time out of range"};
  }
  // Offsets of local mean time before standard zones have seconds, which ISO 8601 cannot write:
  // the nearest minute.
  const long offset = local.tm_gmtoff;
  const long minutes = (offset >= 0 ? offset + 30 : offset - 30) / 60;
  const long absMinutes = minutes < 0 ? -minutes : minutes;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, minutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
  return std::string(stamp);
}

}  // namespace

std::string xmlSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = text::scalarValueLength(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    // C0 controls other than tab, LF and CR, and U+FFFE and U+FFFF, are no XML characters.
    const bool control = n == 1 && lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r';
    const bool nonCharacter = n == 3 && lead == 0xEF &&
                              static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                              static_cast<unsigned char>(text[i + 2]) >= 0xBE;
    if (n == 0 || control || nonCharacter) {
      out += kReplacement;
      i += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Result<std::string> xmpPacket(const Post& post, std::string_view serviceBase) {
  Result<std::string> created = localTimeStamp(post.createdAt);
  if (!created) return created.error();
  const std::string title = xmlSafeText(post.title);
  const std::string id = xmlSafeText(post.id);
  const std::string home = xmlSafeText(post.homeID);
  const std::string page = xmlSafeText(post.page(serviceBase));

  std::lock_guard lock(exempiLock());
  if (!exempiReady()) return exempiError("set-up");
  XmpHandle xmp(xmp_new_empty(), &xmp_free);
  if (!xmp) return exempiError("packet");
  auto set = [&](const char* ns, const char* name, const std::string& value) {
    return xmp_set_property(xmp.get(), ns, name, value.c_str(), 0);
  };
  // An empty title is no title: photo managers would show an empty caption over the file's own.
  if (!title.empty()) {
    for (const char* name : {"title", "description"}) {
      if (!xmp_set_localized_text(xmp.get(), NS_DC, name, "", "x-default", title.c_str(), 0)) {
        return exempiError(std::string("dc:") + name);
      }
    }
  }
  if (!set(NS_EXIF, "DateTimeOriginal", created.value()) ||
      !set(NS_XAP, "CreateDate", created.value()) ||
      !set(NS_PHOTOSHOP, "DateCreated", created.value())) {
    return exempiError("creation time");
  }
  if (!set(NS_DC, "identifier", id) || !set(NS_DC, "source", page)) {
    return exempiError("post identity");
  }
  if (!home.empty() && !xmp_append_array_item(xmp.get(), NS_DC, "subject", XMP_PROP_VALUE_IS_ARRAY,
                                              home.c_str(), 0)) {
    return exempiError("dc:subject");
  }
  if (!set(NS_XAP, "CreatorTool", version::kProgramName)) return exempiError("xmp:CreatorTool");

  XmpText serialized(xmp_string_new(), &xmp_string_free);
  // A sidecar is a file of its own, not a packet inside a medium: no wrapper, no padding.
  if (!serialized || !xmp_serialize(xmp.get(), serialized.get(), XMP_SERIAL_OMITPACKETWRAPPER, 0)) {
    return exempiError("serialization");
  }
  return std::string(xmp_string_cstr(serialized.get()));
}

Status writeSidecar(const std::string& mediaPath, const Post& post, std::string_view serviceBase) {
  const std::string path = mediaPath + ".xmp";
  auto failed = [&](const Error& error) {
    return Error{error.kind, "XMP sidecar " + path + ": " + error.message};
  };
  if (path.find('\0') != std::string::npos) {
    return failed(Error{ErrorKind::input, "the path holds a NUL"});
  }
  Result<std::string> packet = xmpPacket(post, serviceBase);
  if (!packet) return failed(packet.error());

  // Written whole or not at all, and dated as its medium, so that it sorts beside it.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (Status s = writeWholeFile(folder, name, packet.value(), post.createdAt); !s) {
    return failed(s.error());
  }
  return {};
}

}  // namespace tovrin::sidecar
