// tovrin-thumbnailer: the album's decoder process. Reads requests on standard input, each the
// source path and the thumbnail's path, both ended by a NUL byte, and answers each with one
// line on standard output: "made WIDTH HEIGHT", or the reason and a detail, tab-separated.
// Its address space is limited, so that a file that drives a decoder to allocate without end
// ends this process, and with it one thumbnail, rather than exhausting the machine.

#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <iostream>
#include <string>

#include "album/thumbnail_decode.h"

namespace {

// The memory bound of the whole program, held by each decoder: enough for the decoder library,
// its threads and a photo of 100 megapixels reduced as it is read (measured: a 48-megapixel
// PNG or JPEG takes under 90 MiB). A file asking for more (a WebP that cannot be reduced on
// reading, a decompression bomb) fails an allocation or ends this process.
constexpr rlim_t kAddressSpaceLimit = rlim_t{256} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVRIN_SANITIZED 1
#endif
#endif

void limitAddressSpace() {
#ifdef __GLIBC__
  // glibc reserves 64 MiB of address space for each thread's own heap: with the decoder
  // library's threads, that alone would pass the limit.
  (void)mallopt(M_ARENA_MAX, 2);
#endif
#ifndef TOVRIN_SANITIZED  // a sanitizer reserves terabytes of address space for its shadow
  const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
  (void)setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace

int main(int, char** argv) {
  limitAddressSpace();
  if (!tovrin::album::startDecoder(argv[0])) {
    std::fputs("tovrin-thumbnailer: the decoder library cannot start\n", stderr);
    return 1;
  }
  std::string source;
  std::string target;
  while (std::getline(std::cin, source, '\0') && std::getline(std::cin, target, '\0')) {
    const tovrin::album::Decoded decoded = tovrin::album::makeThumbnail(source, target);
    if (decoded.result == "made") {
      std::cout << "made " << decoded.width << ' ' << decoded.height << '\n';
    } else {
      std::cout << decoded.result << '\t' << decoded.detail << '\n';
    }
    std::cout.flush();
    if (!std::cout) return 1;
  }
  return 0;
}
