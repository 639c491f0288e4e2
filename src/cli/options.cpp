#include "cli/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "cli/exit_status.h"
#include "core/option_table.h"
#include "version.h"

namespace tovrin::cli {
namespace {

constexpr const char* kBeforeOptions =
    "Usage: tovrin-cli [OPTION]... HOME_ID\n"
    "       tovrin-cli --verify [--output DIR] HOME_ID\n"
    "Saves every photo and video of one home into ~/Desktop/tovrin/images/HOME_ID/ (the\n"
    "desktop's own folder where the desktop names another), and keeps a catalogue of the\n"
    "home in its hidden folder .tovrin/catalog.sqlite: every listed post as the service\n"
    "sent it, and every saved file with its size and content hash (XXH3-128).\n"
    "\n";

constexpr const char* kAfterOptions =
    "\n"
    "The log goes to standard error. When standard error is a terminal, a status line at its\n"
    "bottom shows how far the run is. After the run, every post that was not saved is listed\n"
    "there with the reason.\n"
    "\n"
    "Limits: the listing stops after 100000 listed posts (a list that long is not a real\n"
    "home's), and the posts kept so far are downloaded; a transfer that moves less than\n"
    "1 KiB/s for 30 s is cut off as stalled; a list or detail page has 120 s in all.\n"
    "SIGINT, SIGTERM or SIGHUP stops the run in order, dropping output that nobody reads;\n"
    "the same signal again ends the program at once.\n"
    "\n"
    "Only one run of a home at a time: a second one, from the window or tovrin-cli, refuses\n"
    "to start. A catalogue that cannot be read is kept beside a new one as\n"
    "catalog.sqlite.damaged-DATE.\n"
    "\n"
    "Exit status:\n"
    "  0        every photo and video was saved, or skipped on purpose (Flash); with\n"
    "           --verify, every file is whole\n"
    "  1        the list could not be read, the folder could not be made, another run holds\n"
    "           the home, its catalogue is of a newer version, or another program kept it\n"
    "           locked for 30 s (or, with --verify, the catalogue cannot be read or knows\n"
    "           none of the folder's media)\n"
    "  2        bad arguments\n"
    "  3        the run completed, but a post was not saved, the disk did not confirm what\n"
    "           the run wrote (then none of its files counts as saved), the list was cut\n"
    "           short, or its first page was refused; the service asked for a wait longer\n"
    "           than a run gives, now or in an earlier run, and that time has not come\n"
    "           (see --rate); with --verify, a file is missing, changed or not confirmed\n"
    "           by the disk\n"
    "  128 + n  a signal stopped the run: 130 for SIGINT (Ctrl-C), 143 for SIGTERM, 129 for\n"
    "           SIGHUP, and 141 (as for SIGPIPE) when standard output was closed under it\n"
    "\n"
    "Service text in the lines written is shown with its control characters escaped (\\x1b);\n"
    "the JSON lines keep their own escapes.\n";

// More would only hold a worker for many minutes on a medium that is gone.
constexpr int kMaxRetries = 10;

// A cap above this is no cap a service would notice; one below the least spaces the requests
// more than a minute apart, a run of a small home taking days.
constexpr double kMaxRate = 1000;
constexpr double kLeastRate = 0.01;
constexpr const char* kRateRange = "0(제한 없음)이나 0.01에서 1000 사이";

constexpr const char* kNeedsPath = "--cookie-file needs a path";
constexpr const char* kNeedsFolder = "--output needs a folder";

std::optional<std::string> readCookie(const std::string& path, std::string& cookie) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    // A folder opens as a stream on Linux and reads as nothing: the run would go on without
    // the login the user asked for.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return "cannot read the cookie file " + path + ": it is a folder";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the cookie file " + path;
    text << in.rdbuf();
    if (in.bad()) return "cannot read the cookie file " + path;
  }
  cookie = text.str();
  while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r')) cookie.pop_back();
  if (cookie.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return "the cookie file must hold one line";
  }
  return std::nullopt;
}

std::optional<std::string> readRetries(std::string_view count, int& retries) {
  int n = -1;
  const char* end = count.data() + count.size();
  const auto [stopped, error] = std::from_chars(count.data(), end, n);
  if (error != std::errc() || stopped != end || n < 0 || n > kMaxRetries) {
    return "--retries takes a whole number from 0 to " + std::to_string(kMaxRetries) + ", not \"" +
           std::string(count) + "\"";
  }
  retries = n;
  return std::nullopt;
}

// Digits with at most one "." among them: no sign, exponent, "inf" or "nan", which a number
// reader would take.
std::optional<std::string> readRate(std::string_view text, double& rate) {
  const bool plain = !text.empty() && text.front() != '.' && text.back() != '.' &&
                     std::count(text.begin(), text.end(), '.') <= 1 &&
                     std::all_of(text.begin(), text.end(),
                                 [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  double n = -1;
  if (plain) (void)std::from_chars(text.data(), text.data() + text.size(), n);
  if (!plain || n > kMaxRate || (n != 0 && n < kLeastRate)) {
    return std::string("--rate에는 초당 요청 수를 ") + kRateRange + "로 주십시오: \"" +
           std::string(text) + "\"";
  }
  rate = n;
  return std::nullopt;
}

// An option that only turns `field` on.
Option flag(std::string name, std::string help, bool& field) {
  return {.longName = std::move(name), .help = std::move(help), .set = [&field](std::string_view) {
            field = true;
            return std::optional<std::string>();
          }};
}

// The options that answer on standard output and end the program, listed last.
std::vector<Option> answeringOptions() {
  return {
      {.longName = "version",
       .help = "show the version",
       .set =
           [](std::string_view) {
             std::cout << "tovrin-cli " << version::kVersion << "\n";
             return std::optional<std::string>();
           },
       .endsReading = true},
      {.longName = "help",
       .shortName = 'h',
       .help = "show this text",
       .set =
           [](std::string_view) {
             std::cout << usage();
             return std::optional<std::string>();
           },
       .endsReading = true},
  };
}

// In the order --help lists them. The cookie file is read when its option is, so that the
// mistakes of a command line are told in its own order.
OptionTable optionTable(Options& options) {
  OptionTable table;
  // An empty value is most often a shell variable that is not set: it is told as missing.
  table.emptyValueIsMissing = true;
  table.options = {
      {.longName = "cookie-file",
       .placeholder = "PATH",
       .help = "read the login cookie from PATH (\"-\": standard input), so that\n"
               "private albums are saved too. Never pass it on the command line:\n"
               "other users of the machine could read it there.",
       .set = [&options](std::string_view path) -> std::optional<std::string> {
         if (path.empty()) return kNeedsPath;
         return readCookie(std::string(path), options.cookie);
       },
       .missing = kNeedsPath},
      {.longName = "output",
       .placeholder = "DIR",
       .help = "save into DIR/HOME_ID/ instead",
       .set = [&options](std::string_view dir) -> std::optional<std::string> {
         if (dir.empty()) return kNeedsFolder;
         options.output = std::string(dir);
         return std::nullopt;
       },
       .missing = kNeedsFolder},
      flag("skip-existing",
           "leave out the posts already saved: those whose files the catalogue\n"
           "holds, still there at the size they were saved with, and those\n"
           "it does not know whose file is in the folder (the same name, any\n"
           "extension): only what is new, missing or changed is fetched",
           options.skipExisting),
      flag("xmp",
           "write beside each photo and video an XMP sidecar\n"
           "(NAME.EXT.xmp) with the post's title, date and ID, for photo\n"
           "managers to read",
           options.xmp),
      flag("album",
           "build an album of the home that any browser opens without a\n"
           "network: HOME_ID/index.html, with a page per month in album/\n"
           "(thumbnails, titles, dates); only what changed is built again",
           options.album),
      flag("verify",
           "save nothing: check every file of the catalogue against its size\n"
           "and hash, and list each one missing or changed; a following run\n"
           "with --skip-existing fetches them again",
           options.verify),
      {.longName = "retries",
       .placeholder = "N",
       .help = "try a list page, detail page, photo or video again up to N times\n"
               "(0 to 10; default 0) when the connection fails, times out or\n"
               "stalls, or the service answers 5xx or 429; the waits grow from\n"
               "about 1 s, doubling each time, and follow the service's\n"
               "Retry-After up to 60 s (one asking for longer is not waited for)",
       .set = [&options](std::string_view count) { return readRetries(count, options.retries); },
       .missing = "--retries needs a number"},
      {.longName = "rate",
       .placeholder = "N",
       .help = "send at most N requests a second (list pages, detail pages and\n"
               "media together; a decimal such as 0.5; 0, the default: no cap),\n"
               "spread evenly. Whatever N, a 429 or 503 holds every request for its\n"
               "Retry-After (or about 1 s when it names none) and halves the rate\n"
               "for the rest of the run (with no cap: half the rate of the last\n"
               "10 s); a Retry-After over 60 s ends the run's requests, and no run\n"
               "of the home asks the service anything before that time (exit 3)",
       .set = [&options](std::string_view n) { return readRate(n, options.rate); },
       .missing = "--rate에 초당 요청 수가 필요합니다"},
      flag("no-reports",
           "send no usage reports (as DO_NOT_TRACK=1 does); see the manual page\n"
           "for what a report holds",
           options.noReports),
      flag("verbose",
           "write the JSON line of every listed post and a \"download...\" line\n"
           "for every request to standard output even when it is a terminal\n"
           "(to a pipe or a file they are always written)",
           options.verbose),
  };
  for (Option& option : answeringOptions()) table.options.push_back(std::move(option));
  return table;
}

int usageError(const std::string& message) {
  std::cerr << "tovrin-cli: " << message << "\n"
            << "Try 'tovrin-cli --help'.\n";
  return kUsageStatus;
}

std::string errorText(const OptionError& error) {
  switch (error.kind) {
    case OptionError::Kind::valueMissing:
      return error.option->missing;
    case OptionError::Kind::valueRefused:
      return error.text;
    case OptionError::Kind::unknown:
    case OptionError::Kind::valueNotTaken:
      break;
  }
  return "unknown option " + error.argument;
}

}  // namespace

std::string usage() {
  Options unused;
  return kBeforeOptions + optionHelp(optionTable(unused)) + kAfterOptions;
}

std::optional<int> parseOptions(const std::vector<std::string>& args, Options& options) {
  const OptionTable table = optionTable(options);
  const CommandLine line = readCommandLine(table, args);
  if (line.error) return usageError(errorText(*line.error));
  if (line.ended) return 0;
  if (line.positional.empty()) return usageError("no home ID given");
  if (line.positional.size() > 1) return usageError("give exactly one home ID");
  if (line.positional[0].empty()) return usageError("the home ID is empty");
  options.homeID = line.positional[0];
  return std::nullopt;
}

}  // namespace tovrin::cli
