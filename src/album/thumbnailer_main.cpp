// tovrin-thumbnailer: the album's decoder process. Reads requests on standard input, each the
// source path and the thumbnail's path, both ended by a NUL byte, and answers each with one
// line on standard output: "made WIDTH HEIGHT", or the reason and a detail, tab-separated.
// Its memory is limited, so that a file that drives a decoder to allocate without end ends
// this process, and with it one thumbnail, rather than exhausting the machine.

#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "album/thumbnail_decode.h"
#include "core/sanitized.h"

namespace {

void limitMemory() {
#ifndef TOVRIN_SANITIZED  // a sanitizer maps terabytes for its shadow
  // The memory bound of the whole program, held by each decoder: enough for the decoder library
  // and a photo of 100 megapixels reduced as it is read (measured: a 48-megapixel PNG or JPEG
  // takes under 90 MiB). A file asking for more (a WebP that cannot be reduced on reading, a
  // decompression bomb) fails an allocation or ends this process. It bounds the data segment,
  // what the process allocates; the address space has a looser bound of its own, as the
  // allocator reserves far more than it uses (at 256 MiB of address space it had too little
  // room for its heaps and mapped and unmapped for every allocation: 400 photos took 40 s
  // instead of 5 s).
  constexpr rlim_t kMemoryLimit = rlim_t{256} << 20;
  constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;
  const rlimit memory{kMemoryLimit, kMemoryLimit};
  (void)setrlimit(RLIMIT_DATA, &memory);
  const rlimit addressSpace{kAddressSpaceLimit, kAddressSpaceLimit};
  (void)setrlimit(RLIMIT_AS, &addressSpace);
#endif
}

}  // namespace

int main(int, char** argv) {
  limitMemory();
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
