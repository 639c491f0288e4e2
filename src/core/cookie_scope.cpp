#include "cookie_scope.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include "url.h"

namespace tovrin {
namespace {

// The list is loaded once: it is read-only afterwards and libpsl allows lookups from any
// thread. The system's copy is newer than the one built into the library, when there is one.
const psl_ctx_t* publicSuffixes() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

// "[::1]" as curl writes an IPv6 host, or a dotted IPv4 address.
bool isIpAddress(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  in_addr v4{};
  return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

// "grumvale.example." and "grumvale.example" are one host.
std::string_view withoutFinalDot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

}  // namespace

CookieScope::CookieScope(std::string_view serviceBase) {
  auto parts = urlParts(std::string(serviceBase));
  if (!parts || parts->host.empty()) return;
  valid_ = true;
  httpsOnly_ = parts->scheme == "https";
  host_ = std::string(withoutFinalDot(parts->host));
  if (isIpAddress(host_) || !publicSuffixes()) return;
  if (const char* domain = psl_registrable_domain(publicSuffixes(), host_.c_str())) {
    domain_ = domain;
  }
}

bool CookieScope::admits(std::string_view scheme, std::string_view host) const {
  if (!valid_) return false;
  if (httpsOnly_ && scheme != "https") return false;
  host = withoutFinalDot(host);
  if (host == host_) return true;
  if (domain_.empty()) return false;
  return host == domain_ || (host.size() > domain_.size() && host.ends_with(domain_) &&
                             host[host.size() - domain_.size() - 1] == '.');
}

}  // namespace tovrin
