#pragma once

#include <cstddef>
#include <string>

namespace tovrin::test {

// `size` bytes of every value, NUL and line breaks among them, the same for the same `seed`:
// what a text-mode or length-by-NUL mistake would damage.
inline std::string sampleBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

}  // namespace tovrin::test
