/*
 * Turns bytes, or a whole file, into a lower-case hex digest labelled with the algorithm that made
 * it. A hasher is made by name, fed pieces in order and finished once; the file functions drive
 * those steps over a descriptor read to its end. Each hasher owns its library state and takes no
 * lock, so calls on one hasher must not overlap between threads.
 */
#include "content_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <variant>

namespace tovrin {
namespace {

// Two digits a byte, high half first: 0xA7 gives "a7", and 16 bytes give 32 digits.
std::string toHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

struct XxhFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Large enough that reading costs few calls, small enough to stay in the cache for the hash.
constexpr std::size_t kReadBytes = 1u << 20;

}  // namespace

// The order of the alternatives matters: update() and finish() take index 0 as XXH3 and index 1 as
// EVP.
struct ContentHasher::State {
  std::string algorithm;
  std::variant<std::unique_ptr<XXH3_state_t, XxhFree>, std::unique_ptr<EVP_MD_CTX, EvpFree>> hash;
};

// Also nothing when the library cannot allocate or start its state; the smart pointers then free
// what was made.
std::optional<ContentHasher> ContentHasher::of(std::string_view algorithm) {
  auto state = std::make_unique<State>();
  state->algorithm = algorithm;
  if (algorithm == "xxh3-128") {
    std::unique_ptr<XXH3_state_t, XxhFree> s(XXH3_createState());
    if (!s || XXH3_128bits_reset(s.get()) != XXH_OK) return std::nullopt;
    state->hash = std::move(s);
  } else if (algorithm == "sha256") {
    std::unique_ptr<EVP_MD_CTX, EvpFree> c(EVP_MD_CTX_new());
    if (!c || EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    state->hash = std::move(c);
  } else {
    return std::nullopt;
  }
  return ContentHasher(std::move(state));
}

ContentHasher::ContentHasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs that to delete it. A
// moved-from hasher has a null state and must not be updated or finished.
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(std::string_view bytes) {
  if (auto* x = std::get_if<0>(&state_->hash)) {
    XXH3_128bits_update(x->get(), bytes.data(), bytes.size());
  } else {
    EVP_DigestUpdate(std::get<1>(state_->hash).get(), bytes.data(), bytes.size());
  }
}

ContentDigest ContentHasher::finish() {
  if (auto* x = std::get_if<0>(&state_->hash)) {
    // The canonical (big-endian) form, the bytes xxh128sum prints.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(x->get()));
    return {state_->algorithm, toHex(canonical.digest, sizeof canonical.digest)};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP sets the size: 32 bytes for SHA-256, so 64 digits.
  EVP_DigestFinal_ex(std::get<1>(state_->hash).get(), digest, &size);
  return {state_->algorithm, toHex(digest, size)};
}

Result<ContentDigest> hashFile(const std::string& path, std::string_view algorithm,
                               const std::function<void(std::size_t bytes)>& onRead) {
  return hashFileAt(AT_FDCWD, path, path, algorithm, onRead);
}

Result<ContentDigest> hashFileAt(int folderFd, const std::string& name, const std::string& path,
                                 std::string_view algorithm,
                                 const std::function<void(std::size_t bytes)>& onRead) {
  // Made before the file is opened, so this early return has no descriptor to close.
  auto hasher = ContentHasher::of(algorithm);
  if (!hasher) {
    return Error{ErrorKind::input, "unknown hash algorithm \"" + std::string(algorithm) + "\""};
  }
  const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open " + path, errno);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kReadBytes);
    // A signal interrupted the read before any data came; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept first, since close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return systemError("read " + path, err);
    }
    if (n == 0) break;
    // A read may return fewer bytes than asked, so only the first n of the buffer are hashed.
    hasher->update({buffer.get(), static_cast<std::size_t>(n)});
    if (onRead) onRead(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hasher->finish();
}

}  // namespace tovrin
