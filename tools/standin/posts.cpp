/*
 * Turns one post of a home into what a client sees of it: an address, a JSON object or an HTML
 * page. postJson() and detailHtml() look the post up by number and choose their fields by its
 * kind, and pageJson() strings postJson() results together into a list page. Both forms take
 * title, video length and picture address from the same helpers, so the list and the page agree.
 * No state is kept between calls.
 */
#include "standin/posts.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace tovrin::standin {
namespace {

namespace json = boost::json;

// The number at the end keeps titles within a home apart. For photos the remainder picks the
// style: photo 6 gives 6 % 4 = 2, the markup title, and photo 8 gives 0, the default.
std::string title(const PostInfo& p) {
  auto n = std::to_string(p.number);
  switch (p.kind) {
    case Kind::Photo:
      // Titles as people write them: Korean, emoji, and markup that must stay text wherever it
      // is kept.
      switch (p.number % 4) {
        case 1:
          return "제주도 여행 🍊 " + n;
        case 2:
          return "<b>\"우리 집\" & 고양이</b> " + n;
        case 3:
          return "생일 축하해 🎂🎉 " + n;
        default:
          return "사진 " + n;
      }
    case Kind::PrivatePhoto:
      return "비공개 사진 " + n;
    case Kind::Video:
      return "동영상 " + n;
    case Kind::Flash:
      return "플래시 " + n;
    case Kind::Text:
      return "글 " + n;
  }
  return n;
}

// Stays under a minute with two digits, as the sum runs from 5 to 59: post 3 gives 8 and "00:08",
// post 60 gives 5 + 5 = 10 and "00:10".
std::string videoLength(const PostInfo& p) {
  auto seconds = 5 + p.number % 55;
  return std::string("00:") + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

std::string postPath(const Home& home, std::uint32_t number) {
  return "/home/" + home.id() + "/post/" + std::to_string(number);
}

}  // namespace

// photoUrl() takes the extension from here and Service::photo() answers 404 for the other one, so
// both must keep asking this function. For a video `p.jpeg` has no say.
bool pictureIsJpeg(const PostInfo& p) {
  return p.kind == Kind::Video || p.jpeg;
}

std::string photoUrl(std::string_view base, const Home& home, std::uint32_t number) {
  return std::string(base) + "/media/photo/" + home.id() + "/" + std::to_string(number) +
         (pictureIsJpeg(home.post(number)) ? ".jpg" : ".png");
}

std::string postJson(std::string_view base, const Home& home, std::uint32_t number) {
  auto p = home.post(number);
  auto id = std::to_string(number);
  json::object summary;
  switch (p.kind) {
    case Kind::Photo:
    case Kind::PrivatePhoto:
      summary["image"] = photoUrl(base, home, number);
      summary["media_type"] = p.withText ? "image+text" : "image";
      summary["type"] = "summary";
      break;
    case Kind::Video:
      summary["image"] = photoUrl(base, home, number);
      summary["media_type"] = "video/nate";
      summary["type"] = "media";
      break;
    case Kind::Flash:
      // media_type and type are those of a photo without text, so within the summary it is the
      // ".swf" address that tells the two apart.
      summary["image"] = std::string(base) + "/media/flash/" + home.id() + "/" + id + ".swf";
      summary["media_type"] = "image";
      summary["type"] = "summary";
      break;
    case Kind::Text:
      summary["image"] = "";
      summary["media_type"] = "text";
      summary["type"] = "summary";
      break;
  }
  summary["site_name"] = "Tovrin stand-in";
  summary["url"] = std::string(base) + postPath(home, number);
  summary["video_id"] = p.kind == Kind::Video ? "v" + id : "";
  summary["video_tm"] = p.kind == Kind::Video ? videoLength(p) : "";

  json::object post;
  post["identity"] = id;
  post["homeId"] = home.id();
  post["postAuth"] = p.kind == Kind::PrivatePhoto ? "private" : "public";
  post["title"] = title(p);
  post["summaryModel"] = std::move(summary);
  post["createdDate"] = p.createdMs;
  return json::serialize(post);
}

std::string pageJson(std::string_view base, const Home& home,
                     const std::vector<std::uint32_t>& numbers, std::uint32_t totalCount,
                     std::int64_t lastDate) {
  std::string out = "{\"postList\":[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Each element is already serialized JSON, so only the commas are added here; an empty
    // `numbers` gives "postList":[].
    if (i) out += ',';
    out += postJson(base, home, numbers[i]);
  }
  out += "],\"searchType\":\"all\",\"totalCount\":" + std::to_string(totalCount) +
         ",\"lastdate\":" + std::to_string(lastDate) + "}";
  return out;
}

std::string detailHtml(std::string_view base, const Home& home, std::uint32_t number) {
  auto p = home.post(number);
  std::string body =
      "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title(p) +
      "</title>\n</head>\n<body>\n";
  if (p.kind == Kind::Video) {
    body += "<div id=\"player\"></div>\n<script type=\"text/javascript\">\n";
    // The path must keep matching the video route in Service::routes(); the query after "?" takes
    // no part in that match.
    body += "var playData_HURL = \"" + std::string(base) + "/media/video/" + home.id() + "/" +
            std::to_string(number) + ".mp4?key=1\";\n";
    body += "var playData_TM = \"" + videoLength(p) + "\";\n</script>\n";
  } else if (p.kind == Kind::Photo || p.kind == Kind::PrivatePhoto) {
    body += "<img src=\"" + photoUrl(base, home, number) + "\" alt=\"" + title(p) + "\">\n";
  } else {
    body += "<p>" + title(p) + "</p>\n";
  }
  body += "</body>\n</html>\n";
  return body;
}

}  // namespace tovrin::standin
