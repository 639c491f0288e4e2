/*
 * Turns command-line words into validated Options, stopping at the first error. parseOptions takes
 * each name with its value, passes the value through number, checkHome or checkCookie and stores
 * it over the default; only after the last word does it compare the post counts with each other.
 * Generating posts and videos relies on limits enforced here, so loosening one means checking Home
 * and videoBytes too.
 */
#include "standin/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "standin/media.h"

namespace tovrin::standin {
namespace {

constexpr std::uint64_t kMaxPosts = 10'000'000;
// All the padding of a PNG goes into one chunk, whose length PNG limits to 2^31 - 1, so 1 GiB
// fits.
constexpr std::uint64_t kMaxPhotoBytes = 1ull << 30;
// The media-data box's 32-bit length caps a video just under 4 GiB.
constexpr std::uint64_t kMaxVideoBytes = (1ull << 32) - 1;

// Accepts plain digits only, with no sign or space, plus one K, M or G in either case if
// sizeSuffix is set. A lone "K" leaves no digits and fails, and so does a number beyond 64 bits.
Result<std::uint64_t> number(std::string_view name, std::string_view text, std::uint64_t max,
                             bool sizeSuffix = false) {
  std::uint64_t unit = 1;
  if (sizeSuffix && !text.empty()) {
    switch (std::toupper(static_cast<unsigned char>(text.back()))) {
      case 'K':
        unit = 1ull << 10;
        break;
      case 'M':
        unit = 1ull << 20;
        break;
      case 'G':
        unit = 1ull << 30;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error{ErrorKind::input,
                 std::string(name) + ": not a number: \"" + std::string(text) + "\""};
  }
  // Divides the limit rather than multiplying v, since v * unit could wrap. For a limit of 2^32 -
  // 1, max / unit is 3 with G, so 3G passes and 4G is refused.
  if (v > max / unit) {
    return Error{ErrorKind::input, std::string(name) + ": at most " + std::to_string(max) +
                                       (sizeSuffix ? " bytes" : "")};
  }
  return v * unit;
}

// Home IDs go into addresses and folder names unescaped, so they keep to characters that
// mean nothing there.
Status checkHome(std::string_view id) {
  if (id.empty()) return Error{ErrorKind::input, "--home: an empty home ID"};
  for (unsigned char c : id) {
    // The first two tests cover control characters and space. Bytes from 0x80 up pass, so an ID
    // may be UTF-8.
    if (c <= 0x20 || c == 0x7f ||
        std::string_view("/?#%,&\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return Error{ErrorKind::input, "--home: \"" + std::string(id) +
                                         "\" holds a character that cannot stand in an address"};
    }
  }
  return {};
}

Status checkCookie(std::string_view value) {
  if (value.empty())
    return Error{ErrorKind::input,
                 "--cookie: an empty login cookie would open private posts to all"};
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view(";,\"\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return Error{ErrorKind::input,
                   "--cookie: only printable ASCII without space, ';', ',', '\"' or '\\'"};
    }
  }
  return {};
}

}  // namespace

// The defaults and ranges are typed into this text, so a change to HomeShape or to a limit in
// parseOptions needs the same change here.
std::string usage(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [options]\n"
         "A local stand-in of the home-page service and the usage-report collector.\n"
         "It listens on 127.0.0.1 only and prints its base address as the first line.\n"
         "\n"
         "  --port N          port to listen on; 0 picks a free one (default 27380, or a free\n"
         "                    one when that is taken)\n"
         "  --home ID[,ID..]  a home to serve; repeatable (default demo)\n"
         "  --posts N         posts per home (default 100)\n"
         "  --videos N        video posts among them (default 3)\n"
         "  --private N       private photo posts, listed only with the login cookie (default 10)\n"
         "  --flash N         Flash posts, which are not saved (default 1)\n"
         "  --text N          posts without media (default 6)\n"
         "  --hours-apart N   hours between one post and the next, 1 to 8760 (default 3;\n"
         "                    240 spreads 100 posts over almost three years)\n"
         "  --photo-size B    pad each photo up to B bytes, K/M/G suffixes allowed (default: no\n"
         "                    padding)\n"
         "  --video-size B    size of each video (default 320K)\n"
         "  --cookie VALUE    the login cookie value (default tovrin-demo-login)\n"
         "  --seed N          varies the mix of posts, dates and colours (default 1)\n"
         "  --help            this text\n"
         "\n"
         "Routes: /home/ID/posts, /home/ID/post/N/layer, /media/..., POST /collect (each report\n"
         "is printed as a line \"collect k=v&...\"), GET /collect/log.\n";
}

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  o.config.port = kDefaultPort;
  o.config.anyPortIfTaken = true;
  bool homesGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    // Splits at the first '=' only, so --cookie=a=b gives the value a=b. Words without leading
    // dashes stay whole and, except for -h, fail as unknown.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // Parsing goes on after --help, so a bad option later on still makes the call fail.
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    static const std::vector<std::string> known = {
        "--port", "--home",       "--posts",      "--videos", "--private", "--flash",
        "--text", "--photo-size", "--video-size", "--cookie", "--seed", "--hours-apart"};
    // Checked before a value is taken, so a stray last word is reported as unknown, not as lacking
    // a value. A new option needs an entry in this list and a branch below.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return Error{ErrorKind::input, "unknown option: " + name + " (see --help)"};
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return Error{ErrorKind::input, name + ": a value is missing"};
      // Takes the next word whatever it looks like and steps over it: --posts --videos 3 fails
      // because "--videos" is not a number.
      value = args[++i];
    }

    auto count = [&](std::uint32_t& field) -> Status {
      auto v = number(name, value, kMaxPosts);
      if (!v) return v.error();
      field = static_cast<std::uint32_t>(v.value());
      return {};
    };
    Status status;
    if (name == "--port") {
      auto v = number(name, value, 65535);
      if (!v) return v.error();
      o.config.port = static_cast<int>(v.value());
      // Naming a port turns off the fallback set above, even if it is the default port.
      o.config.anyPortIfTaken = false;
    } else if (name == "--home") {
      // The first --home drops the default homes; later ones add to the list.
      if (!homesGiven) o.config.homes.clear();
      homesGiven = true;
      std::string_view list(value);
      for (;;) {
        auto comma = list.find(',');
        // Without a comma, find gives npos and substr takes the rest. "a,b,a" yields a and b,
        // while "a,,b" fails on its empty ID.
        auto id = list.substr(0, comma);
        if (auto ok = checkHome(id); !ok) return ok.error();
        if (std::find(o.config.homes.begin(), o.config.homes.end(), id) == o.config.homes.end()) {
          o.config.homes.emplace_back(id);
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (name == "--posts") {
      status = count(o.config.shape.posts);
    } else if (name == "--videos") {
      status = count(o.config.shape.videos);
    } else if (name == "--private") {
      status = count(o.config.shape.privatePosts);
    } else if (name == "--flash") {
      status = count(o.config.shape.flash);
    } else if (name == "--text") {
      status = count(o.config.shape.text);
    } else if (name == "--hours-apart") {
      auto v = number(name, value, 8760, false);
      if (!v) return v.error();
      // Home::post takes a remainder by the spacing, so 0 must not get through.
      if (v.value() == 0) return Error{ErrorKind::input, name + ": at least 1"};
      o.config.shape.hoursApart = static_cast<std::uint32_t>(v.value());
    } else if (name == "--photo-size") {
      auto v = number(name, value, kMaxPhotoBytes, true);
      if (!v) return v.error();
      o.config.photoSize = v.value();
    } else if (name == "--video-size") {
      auto v = number(name, value, kMaxVideoBytes, true);
      if (!v) return v.error();
      // videoBytes subtracts its fixed header from the size, which would wrap for very small
      // values.
      if (v.value() < kMinVideoBytes) {
        return Error{ErrorKind::input,
                     name + ": at least " + std::to_string(kMinVideoBytes) + " bytes"};
      }
      o.config.videoSize = v.value();
    } else if (name == "--cookie") {
      status = checkCookie(value);
      o.config.cookie = value;
    } else if (name == "--seed") {
      auto v = number(name, value, std::numeric_limits<std::uint64_t>::max());
      if (!v) return v.error();
      o.config.seed = v.value();
    }
    if (!status) return status.error();
  }
  // Compared only after all options are read, so their order does not matter. The defaults add up
  // to 20, so --posts 15 alone is refused, while --posts 20 passes and leaves a home without plain
  // photos.
  const auto& s = o.config.shape;
  std::uint64_t special = std::uint64_t{s.videos} + s.privatePosts + s.flash + s.text;
  if (special > s.posts) {
    return Error{ErrorKind::input, "--videos, --private, --flash and --text add up to " +
                                       std::to_string(special) + ", more than the " +
                                       std::to_string(s.posts) + " posts of a home"};
  }
  return o;
}

}  // namespace tovrin::standin
