#include "core/cookie_scope.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(CookieScope, AdmitsTheServiceRegistrableDomainOnly) {
  struct Case {
    const char* base;
    const char* scheme;
    const char* host;
    bool admitted;
  } cases[] = {
      {"https://grumvale.example", "https", "grumvale.example", true},
      {"https://grumvale.example", "https", "img.grumvale.example", true},
      {"https://www.grumvale.example", "https", "img.grumvale.example", true},
      {"https://www.grumvale.example", "https", "grumvale.example", true},
      {"https://grumvale.example.", "https", "grumvale.example", true},
      {"https://grumvale.example", "https", "evilgrumvale.example", false},
      {"https://grumvale.example", "https", "grumvale.example.evil.test", false},
      {"https://grumvale.example", "https", "other.example", false},
      // Over https the cookie never takes plain http, not even to the service's own host.
      {"https://grumvale.example", "http", "grumvale.example", false},
      {"http://grumvale.example", "http", "img.grumvale.example", true},
      {"http://grumvale.example", "https", "grumvale.example", true},
      // The registrable domain, not the public suffix: one site on co.uk is not all of it.
      {"https://www.shop.co.uk", "https", "cdn.shop.co.uk", true},
      {"https://www.shop.co.uk", "https", "other.co.uk", false},
      {"https://a.github.io", "https", "b.github.io", false},
      // An address, or a host that is a public suffix itself, admits only itself.
      {"http://127.0.0.1:8080", "http", "127.0.0.1", true},
      {"http://127.0.0.1:8080", "http", "0.1", false},
      {"http://127.0.0.1:8080", "http", "127.0.0.2", false},
      {"http://[::1]:8080", "http", "[::1]", true},
      {"http://[::1]:8080", "http", "127.0.0.1", false},
      {"http://localhost:8080", "http", "localhost", true},
      {"http://localhost:8080", "http", "evil.localhost", false},
      {"not an address", "http", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CookieScope(c.base).admits(c.scheme, c.host), c.admitted)
        << c.base << " -> " << c.scheme << "://" << c.host;
  }
}

}  // namespace
}  // namespace tovrin
