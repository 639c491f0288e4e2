#include "standin/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "core/option_table.h"
#include "standin/media.h"

namespace tovrin::standin {
namespace {

// Small enough for 32 bits, so the narrowing in the count setters loses nothing.
constexpr std::uint64_t kMaxPosts = 10'000'000;
constexpr std::uint64_t kMaxPhotoBytes = 1ull << 30;
// The media-data box's 32-bit length caps a video just under 4 GiB.
constexpr std::uint64_t kMaxVideoBytes = (1ull << 32) - 1;

// Reads all of `text` as an unsigned decimal, so a sign, a space or trailing letters are refused.
// Only the upper bound is checked here; callers that need a lower one test it themselves. With
// `sizeSuffix`, "320K" has the unit 1024 and gives 327680.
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
    // Only a known suffix is cut off. In "12X" the X stays, from_chars stops before it, and the
    // text is refused; a lone "K" leaves nothing and is refused as well.
    if (unit != 1) text.remove_suffix(1);
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error{ErrorKind::input,
                 std::string(name) + ": not a number: \"" + std::string(text) + "\""};
  }
  // Dividing the limit rather than multiplying the value keeps the test from overflowing. For
  // videos, max / unit is 3 with the suffix G, so "3G" passes and "4G" does not.
  if (v > max / unit) {
    return Error{ErrorKind::input, std::string(name) + ": at most " + std::to_string(max) +
                                       (sizeSuffix ? " bytes" : "")};
  }
  return v * unit;
}

// Home IDs go into addresses and folder names unescaped, so they keep to characters that
// mean nothing there.
Status checkHome(std::string_view id) {
  // A stray comma leads here too: "a,,b" and "a," both hold an empty ID.
  if (id.empty()) return Error{ErrorKind::input, "--home: an empty home ID"};
  // Taken as unsigned, bytes from 0x80 up do not count as control characters, so IDs in UTF-8
  // pass.
  for (unsigned char c : id) {
    if (c <= 0x20 || c == 0x7f ||
        std::string_view("/?#%,&\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return Error{ErrorKind::input, "--home: \"" + std::string(id) +
                                         "\" holds a character that cannot stand in an address"};
    }
  }
  return {};
}

// Stricter than checkHome, since the value has to travel in a Cookie header, where a semicolon
// would end it. Bytes beyond ASCII are refused here.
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

// What each option sets in `o`, in the order --help lists them.
OptionTable optionTable(Options& o) {
  // A count of posts of one kind, as far as a home can hold.
  const auto count = [](std::string name, std::string help, std::uint32_t& field) {
    // Copied before `name` is moved into the option, because the setter needs it for its messages.
    // `field` refers to a member of the caller's Options, so it outlives this call.
    const std::string option = "--" + name;
    return Option{.longName = std::move(name),
                  .placeholder = "N",
                  .help = std::move(help),
                  .set = [option, &field](std::string_view value) -> std::optional<std::string> {
                    auto v = number(option, value, kMaxPosts);
                    if (!v) return v.error().message;
                    field = static_cast<std::uint32_t>(v.value());
                    return std::nullopt;
                  }};
  };
  // An empty optional means the value was accepted. The argument is ignored, as neither form of
  // help has a placeholder for a value.
  const auto help = [&o](std::string_view) {
    o.help = true;
    return std::optional<std::string>();
  };
  OptionTable table;
  table.options = {
      {.longName = "port",
       .placeholder = "N",
       .help = "port to listen on; 0 picks a free one (default 27380, or a free\n"
               "one when that is taken)",
       .set = [&o](std::string_view value) -> std::optional<std::string> {
         auto v = number("--port", value, 65535);
         if (!v) return v.error().message;
         o.config.port = static_cast<int>(v.value());
         // Naming a port, even the default one, turns the fallback off, so a taken port makes the
         // start fail instead of moving elsewhere.
         o.config.anyPortIfTaken = false;
         return std::nullopt;
       }},
      {.longName = "home",
       .placeholder = "ID[,ID..]",
       .help = "a home to serve; repeatable (default demo)",
       // The first --home replaces the default; later ones add to it.
       .set = [&o,
               homesGiven = false](std::string_view list) mutable -> std::optional<std::string> {
         // The flag lives in the setter itself and so lasts from one --home to the next: "--home a
         // --home b" clears the default once and ends with a and b.
         if (!homesGiven) o.config.homes.clear();
         homesGiven = true;
         for (;;) {
           // Without a comma, `comma` is npos and substr takes all that is left, which makes this
           // the last round.
           auto comma = list.find(',');
           auto id = list.substr(0, comma);
           if (auto ok = checkHome(id); !ok) return ok.error().message;
           // An ID given twice is kept once, at its first place.
           if (std::find(o.config.homes.begin(), o.config.homes.end(), id) ==
               o.config.homes.end()) {
             o.config.homes.emplace_back(id);
           }
           if (comma == std::string_view::npos) break;
           list.remove_prefix(comma + 1);
         }
         return std::nullopt;
       }},
      count("posts", "posts per home (default 100)", o.config.shape.posts),
      count("videos", "video posts among them (default 3)", o.config.shape.videos),
      count("private", "private photo posts, listed only with the login cookie (default 10)",
            o.config.shape.privatePosts),
      count("flash", "Flash posts, which are not saved (default 1)", o.config.shape.flash),
      count("text", "posts without media (default 6)", o.config.shape.text),
      {.longName = "hours-apart",
       .placeholder = "N",
       .help = "hours between one post and the next, 1 to 8760 (default 3;\n"
               "240 spreads 100 posts over almost three years)",
       .set = [&o](std::string_view value) -> std::optional<std::string> {
         auto v = number("--hours-apart", value, 8760, false);
         if (!v) return v.error().message;
         // number() lets zero through, and zero would put no time between posts.
         if (v.value() == 0) return "--hours-apart: at least 1";
         o.config.shape.hoursApart = static_cast<std::uint32_t>(v.value());
         return std::nullopt;
       }},
      {.longName = "photo-size",
       .placeholder = "B",
       .help = "pad each photo up to B bytes, K/M/G suffixes allowed (default: no\n"
               "padding)",
       .set = [&o](std::string_view value) -> std::optional<std::string> {
         auto v = number("--photo-size", value, kMaxPhotoBytes, true);
         if (!v) return v.error().message;
         o.config.photoSize = v.value();
         return std::nullopt;
       }},
      {.longName = "video-size",
       .placeholder = "B",
       .help = "size of each video (default 320K)",
       .set = [&o](std::string_view value) -> std::optional<std::string> {
         auto v = number("--video-size", value, kMaxVideoBytes, true);
         if (!v) return v.error().message;
         // Below this size the two boxes that make up a video would not fit.
         if (v.value() < kMinVideoBytes) {
           return "--video-size: at least " + std::to_string(kMinVideoBytes) + " bytes";
         }
         o.config.videoSize = v.value();
         return std::nullopt;
       }},
      {.longName = "cookie",
       .placeholder = "VALUE",
       .help = "the login cookie value (default tovrin-demo-login)",
       .set = [&o](std::string_view value) -> std::optional<std::string> {
         if (auto ok = checkCookie(value); !ok) return ok.error().message;
         o.config.cookie = value;
         return std::nullopt;
       }},
      {.longName = "seed",
       .placeholder = "N",
       .help = "varies the mix of posts, dates and colours (default 1)",
       .set = [&o](std::string_view value) -> std::optional<std::string> {
         // The whole 64-bit range is allowed, so only a number too large to parse is refused.
         auto v = number("--seed", value, std::numeric_limits<std::uint64_t>::max());
         if (!v) return v.error().message;
         o.config.seed = v.value();
         return std::nullopt;
       }},
      {.longName = "help", .help = "this text", .set = help},
      // Taken for the habit of other programs, not listed.
      {.shortName = 'h', .set = help},
  };
  return table;
}

std::string errorText(const OptionError& error) {
  switch (error.kind) {
    case OptionError::Kind::valueMissing:
      return error.name + ": a value is missing";
    case OptionError::Kind::valueNotTaken:
      return error.name + ": takes no value";
    case OptionError::Kind::valueRefused:
      // The setter's message already names its option, so nothing is put before it.
      return error.text;
    case OptionError::Kind::unknown:
      break;
  }
  return "unknown option: " + error.name + " (see --help)";
}

}  // namespace

std::string usage(std::string_view program) {
  // Building the table takes an Options for the setters to refer to; only the help texts are read
  // from it.
  Options unused;
  return "Usage: " + std::string(program) +
         " [options]\n"
         "A local stand-in of the home-page service and the usage-report collector.\n"
         "It listens on 127.0.0.1 only and prints its base address as the first line.\n"
         "\n" +
         optionHelp(optionTable(unused)) +
         "\n"
         "Routes: /home/ID/posts, /home/ID/post/N/layer, /media/..., POST /collect (each report\n"
         "is printed as a line \"collect k=v&...\"), GET /collect/log.\n";
}

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  // The defaults go in before the command line is read, so that --port can override both.
  o.config.port = kDefaultPort;
  o.config.anyPortIfTaken = true;
  const OptionTable table = optionTable(o);
  const CommandLine line = readCommandLine(table, args);
  if (line.error) return Error{ErrorKind::input, errorText(*line.error)};
  // It takes no argument but its options.
  if (!line.positional.empty()) {
    return Error{ErrorKind::input, "unknown option: " + line.positional[0] + " (see --help)"};
  }
  const auto& s = o.config.shape;
  // Checked only now because the options may come in any order. Defaults count as well: videos,
  // private, Flash and text come to 3 + 10 + 1 + 6 = 20, so "--posts 10" alone is refused and
  // "--posts 20" leaves no ordinary photos.
  std::uint64_t special = std::uint64_t{s.videos} + s.privatePosts + s.flash + s.text;
  if (special > s.posts) {
    return Error{ErrorKind::input, "--videos, --private, --flash and --text add up to " +
                                       std::to_string(special) + ", more than the " +
                                       std::to_string(s.posts) + " posts of a home"};
  }
  return o;
}

}  // namespace tovrin::standin
