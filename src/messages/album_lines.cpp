/*
 * Turns one piece of album news into log lines: one for a start or a failure, and a second after
 * the index path only when a finished album has a firstFailure.
 */
#include "messages/album_lines.h"

namespace tovrin::messages {

std::vector<std::string> albumLines(const album::AlbumNews& news) {
  if (const auto* started = std::get_if<album::AlbumStarted>(&news)) {
    return {"앨범 페이지를 만듭니다.. 미리보기 " + std::to_string(started->thumbnails) + "장 \n"};
  }
  if (const auto* failed = std::get_if<album::AlbumFailed>(&news)) {
    return {"앨범 페이지를 만들지 못했습니다. (" + failed->error.message + ") \n"};
  }
  // std::get throws if the news holds another type.
  const album::AlbumReport& report = std::get<album::AlbumBuilt>(news).report;
  std::vector<std::string> lines{"앨범 페이지: " + report.index + " \n"};
  if (!report.firstFailure.empty()) {
    lines.push_back("미리보기를 만들지 못한 사진이 있습니다. (" + report.firstFailure + ") \n");
  }
  return lines;
}

}  // namespace tovrin::messages
