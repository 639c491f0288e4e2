#include "xmp_sidecar.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/errno_text.h"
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
  auto time = text::localTimeOf(createdAt);
  if (!time) return time.error();
  const std::tm& local = time.value();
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

namespace {

// The sidecar's text as a photo manager may have left it: read without following a link, and
// only from a plain file of a size a sidecar has. None when there is no file.
constexpr std::size_t kLargestSidecar = 16u << 20;

Result<std::optional<std::string>> readSidecar(const SaveFolder& folder, const std::string& name) {
  const int fd =
      ::openat(folder.fd, folder.at(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return Error{ErrorKind::input, "a link stands there; left as it is"};
    return Error{ErrorKind::disk, "open: " + errnoText(errno)};
  }
  std::string text;
  struct stat st {};
  Status outcome;
  if (::fstat(fd, &st) != 0) {
    outcome = Error{ErrorKind::disk, "stat: " + errnoText(errno)};
  } else if (!S_ISREG(st.st_mode)) {
    outcome = Error{ErrorKind::input, "not a file; left as it is"};
  } else if (static_cast<std::size_t>(st.st_size) > kLargestSidecar) {
    outcome = Error{ErrorKind::input, "larger than a sidecar; left as it is"};
  } else {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome = Error{ErrorKind::disk, "read: " + errnoText(errno)};
        break;
      }
      if (n == 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
      if (text.size() > kLargestSidecar) {
        outcome = Error{ErrorKind::input, "larger than a sidecar; left as it is"};
        break;
      }
    }
  }
  ::close(fd);
  if (!outcome) return outcome.error();
  return std::optional<std::string>{std::move(text)};
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The post's properties, set in `xmp` over what it holds: every other property stays, and so do
// the keywords it has. Called with exempiLock() held.
Status setPostProperties(XmpPtr xmp, const std::string& title, const std::string& created,
                         const std::string& id, const std::string& home, const std::string& page) {
  auto set = [&](const char* ns, const char* name, const std::string& value) {
    return xmp_set_property(xmp, ns, name, value.c_str(), 0);
  };
  // An empty title is no title: photo managers would show an empty caption over the file's own.
  if (!title.empty()) {
    for (const char* name : {"title", "description"}) {
      if (!xmp_set_localized_text(xmp, NS_DC, name, "", "x-default", title.c_str(), 0)) {
        return exempiError(std::string("dc:") + name);
      }
    }
  }
  if (!set(NS_EXIF, "DateTimeOriginal", created) || !set(NS_XAP, "CreateDate", created) ||
      !set(NS_PHOTOSHOP, "DateCreated", created)) {
    return exempiError("creation time");
  }
  if (!set(NS_DC, "identifier", id) || !set(NS_DC, "source", page)) {
    return exempiError("post identity");
  }
  if (!home.empty()) {
    // The home's keyword beside the user's own, once.
    bool tagged = false;
    XmpText item(xmp_string_new(), &xmp_string_free);
    for (std::int32_t i = 1;
         !tagged && item && xmp_get_array_item(xmp, NS_DC, "subject", i, item.get(), nullptr);
         ++i) {
      tagged = home == xmp_string_cstr(item.get());
    }
    if (!tagged &&
        !xmp_append_array_item(xmp, NS_DC, "subject", XMP_PROP_VALUE_IS_ARRAY, home.c_str(), 0)) {
      return exempiError("dc:subject");
    }
  }
  if (!set(NS_XAP, "CreatorTool", version::kProgramName)) return exempiError("xmp:CreatorTool");
  return {};
}

// The packet of the post, made over `existing` when a sidecar stands already: what a photo
// manager wrote there (a rating, keywords, a caption in another language) stays, with the packet
// wrapper it had. A text that is not XMP is an error: it is not the program's to replace.
Result<std::string> packetOver(const std::optional<std::string>& existing, const Post& post,
                               std::string_view serviceBase) {
  Result<std::string> created = localTimeStamp(post.createdAt);
  if (!created) return created.error();
  const std::string title = xmlSafeText(post.title);
  const std::string id = xmlSafeText(post.id);
  const std::string home = xmlSafeText(post.homeID);
  const std::string page = xmlSafeText(post.page(serviceBase));

  const bool over = existing && !blank(*existing);
  std::lock_guard lock(exempiLock());
  if (!exempiReady()) return exempiError("set-up");
  XmpHandle xmp(xmp_new_empty(), &xmp_free);
  if (!xmp) return exempiError("packet");
  if (over) {
    // Exempi takes a text without any XMP in it for an empty packet: every XMP names RDF.
    if (!xmp_parse(xmp.get(), existing->data(), existing->size()) ||
        existing->find("http://www.w3.org/1999/02/22-rdf-syntax-ns#") == std::string::npos) {
      return Error{ErrorKind::input, "not XMP; left as it is"};
    }
  }
  if (Status s = setPostProperties(xmp.get(), title, created.value(), id, home, page); !s) {
    return s.error();
  }

  XmpText serialized(xmp_string_new(), &xmp_string_free);
  // A sidecar is a file of its own, not a packet inside a medium: no wrapper, no padding, unless
  // the one found had them.
  const bool wrapped = over && existing->find("<?xpacket") != std::string::npos;
  if (!serialized ||
      !xmp_serialize(xmp.get(), serialized.get(), wrapped ? 0 : XMP_SERIAL_OMITPACKETWRAPPER, 0)) {
    return exempiError("serialization");
  }
  return std::string(xmp_string_cstr(serialized.get()));
}

}  // namespace

Result<std::string> xmpPacket(const Post& post, std::string_view serviceBase) {
  return packetOver(std::nullopt, post, serviceBase);
}

Status writeSidecar(const std::string& mediaPath, const Post& post, std::string_view serviceBase) {
  const std::size_t slash = mediaPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : mediaPath.substr(0, slash + 1);
  return writeSidecar(SaveFolder{AT_FDCWD, folder}, mediaPath.substr(folder.size()), post,
                      serviceBase);
}

Status writeSidecar(const SaveFolder& folder, const std::string& mediaName, const Post& post,
                    std::string_view serviceBase) {
  const std::string name = mediaName + ".xmp";
  const std::string path = folder.shown(name);
  auto failed = [&](const Error& error) {
    return Error{error.kind, "XMP sidecar " + path + ": " + error.message, error.code};
  };
  if (path.find('\0') != std::string::npos) {
    return failed(Error{ErrorKind::input, "the path holds a NUL"});
  }
  Result<std::optional<std::string>> existing = readSidecar(folder, name);
  if (!existing) return failed(existing.error());
  Result<std::string> packet = packetOver(existing.value(), post, serviceBase);
  if (!packet) return failed(packet.error());

  // Written whole or not at all, and dated as its medium, so that it sorts beside it. A change
  // the user makes between the read and the rename is lost: the window is one packet's write.
  if (Status s = writeWholeFile(folder, name, packet.value(), post.createdAt); !s) {
    return failed(s.error());
  }
  return {};
}

}  // namespace tovrin::sidecar
