#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/album_store.h"

// The album's pages as text: the home's front page and one page per month. Static HTML with
// relative links, no script and nothing fetched from elsewhere, so that any browser shows it
// from the disk, now and long after the service is gone.
namespace tovrin::album {

// `text` as HTML text, fit for an element or a quoted attribute: the markup characters
// escaped, and every byte that is not a Unicode scalar value, and every control character but
// tab, LF and CR, shown as U+FFFD.
std::string htmlText(std::string_view text);

// A file name as one segment of a relative URL: every byte but letters, digits and "-._~"
// percent-escaped, and "." and ".." escaped whole (core's escape of a path segment).
std::string urlSegment(std::string_view name);

// A moment in the local time zone, as the pages show it: "2019년 7월 1일 09:05".
std::string koreanDateTime(std::int64_t millis);

struct YearMonth {
  int year = 0;
  int month = 0;  // 1 to 12
  auto operator<=>(const YearMonth&) const = default;
};
// The month, in local time, of a moment.
YearMonth monthOf(std::int64_t millis);
// "2019-07.html"
std::string monthPageName(YearMonth month);

// The thumbnail of a file, in album/thumbs/: named by the post's ID and the file's.
std::string thumbnailName(const std::string& postID, const std::string& fileName);

// Whether a saved file is of a type that a browser only shows, by its extension (a fixed list
// of photo and video types, in any case): only those are linked and given a thumbnail. Any
// other file (a page, an SVG, a script the service answered with) would run its script at
// file://, outside the album's policy, when opened from a page; it is named, as text.
bool isInertMedium(std::string_view fileName);

// Whether a file is a photo: as it was saved, or by its extension when an older backup left it.
bool isPhoto(const catalog::AlbumFile& file);

struct MonthPage {
  std::string homeID;
  YearMonth month;
  std::vector<const catalog::AlbumPost*> posts;  // in the order shown
  std::optional<YearMonth> earlier{};
  std::optional<YearMonth> later{};
};
std::string renderMonth(const MonthPage& page);

struct MonthEntry {
  YearMonth month;
  std::size_t posts = 0;
  std::string cover{};  // a thumbnail's name, or empty
  int coverWidth = 0;
  int coverHeight = 0;
};

struct IndexPage {
  std::string homeID;
  std::size_t posts = 0;
  std::size_t photos = 0;
  std::size_t videos = 0;
  std::int64_t lastBackupMillis = 0;
  std::vector<MonthEntry> months;  // newest first
};
std::string renderIndex(const IndexPage& page);

// The files every page shares, in album/.
extern const std::string_view kStyleSheet;        // style.css
extern const std::string_view kPlaceholderImage;  // placeholder.svg
extern const std::string_view kVideoPoster;       // video.svg

}  // namespace tovrin::album
