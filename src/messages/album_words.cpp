#include "messages/album_words.h"

namespace tovrin::messages {

std::string notSavedReasonText(const catalog::PostOutcome& outcome) {
  using catalog::PostReason;
  switch (outcome.reason) {
    case PostReason::network:
      return "네트워크 오류";
    case PostReason::timeout:
      return "응답 시간 초과";
    case PostReason::tooLarge:
      return "파일이 너무 큼";
    case PostReason::badAnswer:
      return "서비스의 응답이 잘못됨";
    case PostReason::disk:
      return "디스크 오류";
    case PostReason::diskFull:
      return "디스크 공간 부족";
    case PostReason::unwritable:
      return "폴더에 쓸 수 없음";
    case PostReason::stopped:
      return "실행이 중단됨";
    case PostReason::input:
      return "잘못된 주소";
    case PostReason::refused:
      return "서비스가 파일을 주지 않음 (" + outcome.detail + ")";
    default:
      break;
  }
  // A reason without words of its own is told by its text.
  return outcome.detail;
}

std::string mediaNoteText(const catalog::AlbumPost& post) {
  using catalog::PostResult;
  if (!post.files.empty()) return {};
  const catalog::PostOutcome& outcome = post.outcome;
  if (outcome.outcome == PostResult::notSaved) {
    return "저장하지 못했습니다: " + notSavedReasonText(outcome);
  }
  if (outcome.outcome == PostResult::skipped && outcome.reason == catalog::PostReason::flash) {
    return "Flash 콘텐츠라 저장하지 않았습니다";
  }
  if (post.hasMedia && outcome.outcome == PostResult::none) return "아직 저장하지 않았습니다";
  return {};
}

std::string thumbnailReasonText(catalog::ThumbnailState result) {
  using catalog::ThumbnailState;
  if (result == ThumbnailState::notAnImage) return "그림 파일이 아닙니다";
  if (result == ThumbnailState::tooLarge) return "그림이 너무 큽니다";
  if (result == ThumbnailState::damaged) return "그림이 손상되었습니다";
  if (result == ThumbnailState::decoderFailed) return "그림을 읽을 수 없습니다";
  return "아직 만들지 못했습니다";
}

}  // namespace tovrin::messages
