/*
 * Cuts a form body at each "&" and each pair at its first "=", and only then decodes the two
 * halves, so an escaped %26 or %3D stays part of a name or value.
 */
#include "support/form.h"

namespace tovrin::test {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string formDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // "%41" becomes "A" (4 * 16 + 1 = 65), while an incomplete or non-hex escape such as "%4" or
      // "%zz" is kept as written.
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> decodeForm(const std::string& body) {
  std::map<std::string, std::string> form;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos)
      form[formDecode(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
    // When the last pair ends at body.size(), this steps past it and ends the loop.
    start = end + 1;
  }
  return form;
}

}  // namespace tovrin::test
