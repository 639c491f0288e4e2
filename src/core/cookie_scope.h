#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Which addresses may receive the login cookie: those of the service itself. Post lists name
// photo and video addresses, and detail pages name video addresses, so a third party picks the
// hosts that media requests go to; the cookie must not go with them.
//
// A host is the service's when it lies within the registrable domain of the service's own host
// (as the Public Suffix List draws it: "img.grumvale.example" for "grumvale.example", never all
// of "co.uk"). A service host that is an IP address, or a public suffix itself, admits only
// itself. A service reached over https never has its cookie sent over plain http.
class CookieScope {
 public:
  // `serviceBase` is the service's origin, "scheme://host[:port]". An address that cannot be
  // read admits nothing.
  explicit CookieScope(std::string_view serviceBase);

  // `scheme` and `host` in lower case, as urlParts gives them.
  bool admits(std::string_view scheme, std::string_view host) const;

 private:
  std::string host_;    // the service's own host
  std::string domain_;  // its registrable domain; empty: the host alone
  bool httpsOnly_ = false;
  bool valid_ = false;
};

}  // namespace tovrin
