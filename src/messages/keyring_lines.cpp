#include "messages/keyring_lines.h"

namespace tovrin::messages {
namespace {

// The kinds a user can act on in words of their own; the keyring's own text goes beside the line.
std::string reasonOf(const keyring::KeyringError& error) {
  switch (error.failure) {
    case keyring::KeyringFailure::noService:
      return "키링 서비스가 없습니다";
    case keyring::KeyringFailure::locked:
      return "키링이 잠겨 있습니다";
    case keyring::KeyringFailure::nothingStored:
      return "키링에 저장된 로그인 정보가 없습니다";
    case keyring::KeyringFailure::failed:
      break;
  }
  return "키링 오류";
}

}  // namespace

std::string loginKeptLine() {
  return "로그인 정보를 키링에 저장했습니다. \n";
}

std::string keyringUnusableLine(const keyring::KeyringError& error) {
  return "키링을 쓸 수 없어 로그인 없이 백업합니다 (" + reasonOf(error) + ") \n";
}

}  // namespace tovrin::messages
