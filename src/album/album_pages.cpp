/*
 * Turns the catalogue's posts and files into the album's HTML and settles the names its pages and
 * thumbnails go by. A month page is built by appending to one string: renderMonth calls renderPost
 * for a post, which calls renderFile for a file. Text from the catalogue goes through htmlText and
 * names used in links through urlSegment. The builder writes files under the names from
 * monthPageName and thumbnailName, and the links here use the same two, so they must change
 * together.
 */
#include "album/album_pages.h"

#include <ctime>
#include <map>

#include "core/text.h"
#include "core/url.h"
#include "messages/album_words.h"

namespace tovrin::album {
namespace {

// No script runs and nothing is fetched from anywhere but the album's own folder, whatever a
// title holds.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "img-src 'self'; media-src 'self'; style-src 'self'; base-uri 'none'; "
    "form-action 'none'\">\n"
    "<meta name=\"referrer\" content=\"no-referrer\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A time no name could be given (its year outside 0 to 9999) shows as the zero of std::tm.
std::tm localOf(std::int64_t millis) {
  // That zero has tm_year 0 and tm_mon 0, so monthOf gives January 1900 and such a post lands on
  // the page 1900-01.html.
  auto local = text::localTimeOf(millis);
  return local ? local.value() : std::tm{};
}

// Keeps the last two decimal digits: 7 gives "07" and 123 gives "23". A negative number would give
// characters that are no digits.
std::string twoDigits(int n) {
  const char digits[] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
  return std::string(digits, 2);
}

std::string koreanMonth(YearMonth m) {
  return std::to_string(m.year) + "년 " + std::to_string(m.month) + "월";
}

std::string count(std::size_t n, std::string_view unit) {
  return std::to_string(n) + std::string(unit);
}

// Here `title` is HTML already, escaped by renderPost, and goes into the alt text as it is. The
// type is checked before isPhoto, because isPhoto believes the recorded kind: a file saved as a
// photo but named "a.svg" must still get its name alone, without a link.
void renderFile(const catalog::AlbumPost& post, const catalog::AlbumFile& file,
                const std::string& title, std::string& out) {
  if (!isInertMedium(file.name)) {
    out += "<figure class=\"other\"><figcaption>앨범에서 열지 않는 형식의 파일입니다: " +
           htmlText(file.name) + "</figcaption></figure>\n";
    return;
  }
  // Month pages lie in album/ and the saved files one folder up. What urlSegment returns holds no
  // quote and no markup character, so it needs no htmlText inside the attribute.
  const std::string href = "../" + urlSegment(file.name);
  if (!isPhoto(file)) {
    out += "<figure class=\"video\"><video controls preload=\"none\" poster=\"video.svg\" src=\"" +
           href + "\"></video><figcaption><a href=\"" + href + "\">" + htmlText(file.name) +
           "</a></figcaption></figure>\n";
    return;
  }
  // The recorded size lets the browser keep the room for an image that loads only when scrolled
  // to.
  if (file.thumbnail == catalog::ThumbnailState::made) {
    out += "<a class=\"photo\" href=\"" + href + "\"><img src=\"thumbs/" +
           urlSegment(thumbnailName(post.id, file.name)) + "\" width=\"" +
           std::to_string(file.width) + "\" height=\"" + std::to_string(file.height) + "\" alt=\"" +
           title + "\" loading=\"lazy\"></a>\n";
    return;
  }
  // Each state but `made` ends here, so the photo can still be opened from the page although it
  // has no preview.
  out += "<figure class=\"photo missing\"><a href=\"" + href +
         "\"><img src=\"placeholder.svg\" width=\"320\" height=\"240\" alt=\"" + title +
         "\"></a><figcaption>미리보기를 만들 수 없습니다: " +
         messages::thumbnailReasonText(file.thumbnail) + " (<a href=\"" + href + "\">" +
         htmlText(file.name) + "</a>)</figcaption></figure>\n";
}

void renderPost(const catalog::AlbumPost& post, std::string& out) {
  // Escaped once, here, for both the heading and the files' alt texts; escaping it again would
  // show "&amp;" to the reader.
  const std::string title = post.title.empty() ? "제목 없음" : htmlText(post.title);
  const std::tm local = localOf(post.createdAt);
  char stamp[32];
  // "2019-07-01T09:05:00" takes 19 characters and the closing zero, well within the buffer. It
  // names no zone: the time is local, like the one shown.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // Escaped with its prefix: an anchor is no path, and an ID of "." or ".." stays as it is
  // rather than being escaped whole as a segment's would.
  out += "<article class=\"post\" id=\"" + htmlText(urlSegment("post-" + post.id)) + "\">\n<h2>" +
         title + "</h2>\n<p class=\"when\"><time datetime=\"" + stamp + "\">" +
         koreanDateTime(post.createdAt) + "</time> · <span class=\"id\">" + htmlText(post.id) +
         "</span></p>\n";
  if (!post.listed) out += "<p class=\"note\">서비스의 목록에 더는 없는 게시물입니다</p>\n";
  if (!post.files.empty()) {
    out += "<div class=\"media\">\n";
    for (const catalog::AlbumFile& file : post.files) renderFile(post, file, title, out);
    out += "</div>\n";
  }
  // The note comes as plain text and is escaped here; an empty one leaves no paragraph.
  if (const std::string note = messages::mediaNoteText(post); !note.empty()) {
    out += "<p class=\"note\">" + htmlText(note) + "</p>\n";
  }
  out += "</article>\n";
}

// A missing neighbour leaves an empty span, so the bar has three children on the first and last
// month too.
void renderPager(const MonthPage& page, std::string& out) {
  out += "<nav class=\"pager\">";
  if (page.earlier) {
    out += "<a rel=\"prev\" href=\"" + monthPageName(*page.earlier) + "\">← " +
           koreanMonth(*page.earlier) + "</a>";
  } else {
    out += "<span></span>";
  }
  out += "<a href=\"../index.html\">전체 목록</a>";
  if (page.later) {
    out += "<a rel=\"next\" href=\"" + monthPageName(*page.later) + "\">" +
           koreanMonth(*page.later) + " →</a>";
  } else {
    out += "<span></span>";
  }
  out += "</nav>\n";
}

}  // namespace

std::string htmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = text::scalarValueLength(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool control =
        n == 1 && ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7F);
    // C1 controls, U+0080 to U+009F, as two bytes.
    const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // A byte that begins no valid character is replaced alone and reading goes on at the next one,
    // so "a", 0xFF, "b" keeps both letters. A C1 control is skipped as a whole, so its two bytes
    // give one replacement, not two.
    if (n == 0 || control || c1) {
      out += kReplacement;
      i += n == 0 ? 1 : n;
      continue;
    }
    // The first byte decides: in a longer character it is 0x80 or above, matches no case, and the
    // whole character is copied.
    switch (text[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string urlSegment(std::string_view name) {
  return escapePathSegment(name);
}

std::string koreanDateTime(std::int64_t millis) {
  const std::tm t = localOf(millis);
  return std::to_string(t.tm_year + 1900) + "년 " + std::to_string(t.tm_mon + 1) + "월 " +
         std::to_string(t.tm_mday) + "일 " + twoDigits(t.tm_hour) + ":" + twoDigits(t.tm_min);
}

YearMonth monthOf(std::int64_t millis) {
  const std::tm t = localOf(millis);
  return {t.tm_year + 1900, t.tm_mon + 1};
}

// The year is padded to four digits, so 987 and 3 give "0987-03.html". The builder takes back from
// its record only names of that length and form; a shorter one would never be removed once stale.
std::string monthPageName(YearMonth month) {
  std::string year = std::to_string(month.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "-" + twoDigits(month.month) + ".html";
}

// Only the last extension goes: "a.b.png" becomes "a.b" before ".jpg" is added. A name whose only
// dot comes first, such as ".png", is kept whole, so the stem is not empty.
std::string thumbnailName(const std::string& postID, const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  const std::string stem =
      dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
  return text::oneFileName(postID) + "-" + stem + ".jpg";
}

// The last extension alone counts: "a.jpg.html" is refused, and so are a name without a dot and
// one that ends in a dot.
bool isInertMedium(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = text::lowerAscii(fileName.substr(dot + 1));
  // No SVG: it holds script.
  for (const char* inert : {"jpg", "jpeg", "png", "gif", "webp", "bmp", "mp4", "m4v", "mov", "webm",
                            "ogv", "flv", "avi", "wmv", "3gp", "mkv", "mpg", "mpeg"}) {
    if (extension == inert) return true;
  }
  return false;
}

// A recorded kind wins over the extension. Without one, whatever is not in the list, even a name
// with no dot, counts as a video.
bool isPhoto(const catalog::AlbumFile& file) {
  if (file.kind) return *file.kind == MediaKind::photo;
  const auto dot = file.name.rfind('.');
  const std::string extension =
      text::lowerAscii(dot == std::string::npos ? "" : file.name.substr(dot + 1));
  for (const char* photo : {"jpg", "jpeg", "png", "gif", "webp", "bmp"}) {
    if (extension == photo) return true;
  }
  return false;
}

std::string renderMonth(const MonthPage& page) {
  std::string out(kHead);
  out += "<title>" + koreanMonth(page.month) + " · " + htmlText(page.homeID) +
         "</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n<header>\n"
         "<p class=\"home\"><a href=\"../index.html\">" +
         htmlText(page.homeID) + "</a></p>\n<h1>" + koreanMonth(page.month) +
         "</h1>\n<p class=\"counts\">게시물 " + count(page.posts.size(), "개") + "</p>\n";
  renderPager(page, out);
  out += "</header>\n<main class=\"posts\">\n";
  for (const catalog::AlbumPost* post : page.posts) renderPost(*post, out);
  out += "</main>\n<footer>\n";
  renderPager(page, out);
  out += "</footer>\n</body>\n</html>\n";
  return out;
}

std::string renderIndex(const IndexPage& page) {
  std::string out(kHead);
  out += "<title>" + htmlText(page.homeID) +
         " · 앨범</title>\n<link rel=\"stylesheet\" href=\"album/style.css\">\n</head>\n<body>\n"
         "<header>\n<h1>" +
         htmlText(page.homeID) + "</h1>\n<p class=\"counts\">게시물 " + count(page.posts, "개") +
         " · 사진 " + count(page.photos, "장") + " · 동영상 " + count(page.videos, "개") +
         "</p>\n<p class=\"when\">마지막 백업: " + koreanDateTime(page.lastBackupMillis) +
         "</p>\n</header>\n<main>\n";
  if (page.months.empty()) out += "<p class=\"note\">아직 저장된 게시물이 없습니다</p>\n";
  // Both loops advance the same index. The inner one takes at least the month that set `year`, so
  // the outer one ends. Months of a year must stand together: 2020-02, 2019-12, 2019-07 give two
  // sections, while a mixed order would repeat a year's heading.
  for (std::size_t i = 0; i < page.months.size();) {
    const int year = page.months[i].month.year;
    out += "<section class=\"year\">\n<h2>" + std::to_string(year) +
           "년</h2>\n<ul class=\"months\">\n";
    for (; i < page.months.size() && page.months[i].month.year == year; ++i) {
      const MonthEntry& m = page.months[i];
      out += "<li><a href=\"album/" + monthPageName(m.month) + "\">";
      // The front page lies in the home folder, so its links begin with "album/", unlike those of
      // the month pages.
      if (m.cover.empty()) {
        out += "<img src=\"album/placeholder.svg\" width=\"320\" height=\"240\" alt=\"\">";
      } else {
        out += "<img src=\"album/thumbs/" + urlSegment(m.cover) + "\" width=\"" +
               std::to_string(m.coverWidth) + "\" height=\"" + std::to_string(m.coverHeight) +
               "\" alt=\"\" loading=\"lazy\">";
      }
      out += "<span class=\"month\">" + std::to_string(m.month.month) +
             "월</span><span class=\"count\">게시물 " + count(m.posts, "개") + "</span></a></li>\n";
    }
    out += "</ul>\n</section>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace tovrin::album
