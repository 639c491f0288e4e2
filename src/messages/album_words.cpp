#include "messages/album_words.h"

namespace tovrin::messages {

const char* errorReasonWord(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::network:
      return "네트워크 오류";
    case ErrorKind::timeout:
      return "응답 시간 초과";
    case ErrorKind::tooLarge:
      return "파일이 너무 큼";
    case ErrorKind::badAnswer:
      return "서비스의 응답이 잘못됨";
    case ErrorKind::disk:
      return "디스크 오류";
    case ErrorKind::diskFull:
      return "디스크 공간 부족";
    case ErrorKind::unwritable:
      return "폴더에 쓸 수 없음";
    case ErrorKind::stopped:
      return "실행이 중단됨";
    case ErrorKind::input:
      return "잘못된 주소";
    case ErrorKind::busy:
      return "다른 프로그램이 사용 중";
    case ErrorKind::damaged:
      return "파일이 손상됨";
    case ErrorKind::inUse:
      return "다른 실행이 사용 중";
    case ErrorKind::tooNew:
      return "새 버전의 Tovrin이 만든 파일";
  }
  return "알 수 없는 오류";
}

std::string refusedReasonWord(std::string_view status) {
  return "서비스가 파일을 주지 않음 (" + std::string(status) + ")";
}

const char* unconfirmedReasonWord() {
  return "디스크에 저장되었는지 확인할 수 없습니다";
}

std::string notSavedReasonText(const catalog::PostOutcome& outcome) {
  using catalog::PostReason;
  switch (outcome.reason) {
    case PostReason::network:
      return errorReasonWord(ErrorKind::network);
    case PostReason::timeout:
      return errorReasonWord(ErrorKind::timeout);
    case PostReason::tooLarge:
      return errorReasonWord(ErrorKind::tooLarge);
    case PostReason::badAnswer:
      return errorReasonWord(ErrorKind::badAnswer);
    case PostReason::disk:
      return errorReasonWord(ErrorKind::disk);
    case PostReason::diskFull:
      return errorReasonWord(ErrorKind::diskFull);
    case PostReason::unwritable:
      return errorReasonWord(ErrorKind::unwritable);
    case PostReason::stopped:
      return errorReasonWord(ErrorKind::stopped);
    case PostReason::input:
      return errorReasonWord(ErrorKind::input);
    case PostReason::refused:
      return refusedReasonWord(outcome.detail);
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
