// Names built from what the service sends never hold a "/" and so never leave their folder;
// the extension found in a Content-Disposition value never holds a ".".
#include <cstdint>
#include <string>

#include "core/media_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::int64_t created;
  __builtin_memcpy(&created, data, 8);
  std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
  auto cut1 = rest.find('\x01');
  auto cut2 = rest.find('\x01', cut1 == std::string::npos ? rest.size() : cut1 + 1);
  std::string home = rest.substr(0, cut1);
  std::string id = cut1 == std::string::npos ? "" : rest.substr(cut1 + 1, cut2 - cut1 - 1);
  std::string disposition = cut2 == std::string::npos ? rest : rest.substr(cut2 + 1);
  std::string extension(tovrin::afterLastDot(disposition));
  if (extension.find('.') != std::string::npos) __builtin_trap();
  auto name = tovrin::mediaFileName(home, created, id, extension);
  if (!name) return 0;
  const std::string& n = name.value();
  if (n.find('/') != std::string::npos || n.find('\0') != std::string::npos || n == "." ||
      n == "..") {
    __builtin_trap();
  }
  (void)tovrin::findVideoAddress(rest);
  return 0;
}
