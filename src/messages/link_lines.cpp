/*
 * Picks one of two fixed refusal lines; any field but loginCookie gets the home ID wording.
 */
#include "messages/link_lines.h"

namespace tovrin::messages {

std::string linkRefusedLine(link::LinkField field) {
  return field == link::LinkField::loginCookie
             ? "로그인 정보를 받을 수 없습니다: NUL 또는 줄바꿈 문자가 있습니다 \n"
             : "홈 ID를 받을 수 없습니다: NUL 또는 줄바꿈 문자가 있습니다 \n";
}

}  // namespace tovrin::messages
