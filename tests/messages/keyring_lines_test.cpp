#include "messages/keyring_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::messages {
namespace {

using keyring::KeyringError;
using keyring::KeyringFailure;

TEST(KeyringLines, KeptLoginIsTold) {
  EXPECT_EQ(loginKeptLine(), "로그인 정보를 키링에 저장했습니다. \n");
}

// What a user can do something about is said in words of the user's; anything else in the
// keyring's own text.
TEST(KeyringLines, AnUnusableKeyringSaysWhy) {
  struct Case {
    KeyringError error;
    std::string line;
  } cases[] = {
      {{KeyringFailure::noService, "no keyring on the session bus: ServiceUnknown"},
       "키링을 쓸 수 없어 로그인 없이 백업합니다 (키링 서비스가 없습니다) \n"},
      {{KeyringFailure::locked, "the default keyring is locked"},
       "키링을 쓸 수 없어 로그인 없이 백업합니다 (키링이 잠겨 있습니다) \n"},
      {{KeyringFailure::nothingStored, "no login in the keyring"},
       "키링을 쓸 수 없어 로그인 없이 백업합니다 (키링에 저장된 로그인 정보가 없습니다) \n"},
      {{KeyringFailure::failed, "cannot search the keyring: the keyring did not answer in 5 s"},
       "키링을 쓸 수 없어 로그인 없이 백업합니다 (키링 오류) \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyringUnusableLine(c.error), c.line) << c.error.message;
  }
}

}  // namespace
}  // namespace tovrin::messages
