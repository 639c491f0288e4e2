/*
 * Turns the command line into an Options value, or into the exit status that ends the program at
 * once. One table describes the options for both reading and help; its setters hold references
 * into the Options and write to it while the arguments are read, so the table must not outlive
 * that object. A setter answers with an error text, or with nothing when it took the value. What a
 * single option cannot judge, the homes and the options that exclude each other, is checked by
 * parseOptions and readScheduleHomes once reading is over.
 */
#include "cli/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "cli/exit_status.h"
#include "core/option_table.h"
#include "messages/messages.h"
#include "messages/schedule_lines.h"
#include "schedule/schedule_text.h"
#include "version.h"

namespace tovrin::cli {
namespace {

// usage() puts the generated option list between this text and kAfterOptions. An option's own help
// belongs in its table entry, not here.
constexpr const char* kBeforeOptions =
    "Usage: tovrin-cli [OPTION]... HOME_ID...\n"
    "       tovrin-cli --verify [--output DIR] HOME_ID...\n"
    "       tovrin-cli --dry-run [--output DIR] [--cookie-file PATH] HOME_ID...\n"
    "       tovrin-cli --schedule daily|weekly [--output DIR] [--cookie-file PATH] HOME_ID...\n"
    "       tovrin-cli --schedule off\n"
    "       tovrin-cli --schedule\n"
    "Saves every photo and video of one home into ~/Desktop/tovrin/images/HOME_ID/ (the\n"
    "desktop's own folder where the desktop names another), and keeps a catalogue of the\n"
    "home in its hidden folder .tovrin/catalog.sqlite: every listed post as the service\n"
    "sent it, and every saved file with its size and content hash (XXH3-128).\n"
    "Several homes are saved one after another, each into its own folder with its own\n"
    "catalogue and summary, with one login; a home given twice is saved once. A line for\n"
    "them all ends the run: \"홈 N곳: 저장 N, 건너뜀 N, 실패 N\".\n"
    "\n";

// Plain text that nothing ties to the code: the exit statuses restate the constants of
// cli/exit_status.h, and their order that of worseStatus. A change there has to be repeated here
// by hand.
constexpr const char* kAfterOptions =
    "\n"
    "The log goes to standard error. When standard error is a terminal, a status line at its\n"
    "bottom shows how far the run is. After the run, every post that was not saved is listed\n"
    "there with the reason.\n"
    "\n"
    "Limits: the listing stops after 100000 listed posts (a list that long is not a real\n"
    "home's), and the posts kept so far are downloaded; a transfer that moves less than\n"
    "1 KiB/s for 30 s is cut off as stalled; a list or detail page has 120 s in all. Once\n"
    "10 posts in a row have failed by transport (the connection refused, reset, timed out\n"
    "or stalled, after the retries), the service is taken as gone: no new download starts,\n"
    "the posts not tried are counted as not saved, and the run ends as incomplete (3).\n"
    "SIGINT, SIGTERM or SIGHUP stops the run in order, dropping output that nobody reads;\n"
    "the same signal again ends the program at once.\n"
    "\n"
    "Only one run of a home at a time: a second one, from the window or tovrin-cli, refuses\n"
    "to start. A catalogue that cannot be read is kept beside a new one as\n"
    "catalog.sqlite.damaged-DATE.\n"
    "\n"
    "Scheduled backups: --schedule daily or weekly writes a systemd user timer and service,\n"
    "tovrin-backup.timer and tovrin-backup.service in $XDG_CONFIG_HOME/systemd/user/\n"
    "(~/.config/systemd/user/), and turns the timer on with systemctl --user. Each run is\n"
    "tovrin-cli --unattended --skip-existing [--output DIR] -- HOME_ID... at a time within an\n"
    "hour after midnight (on Mondays, weekly); a run missed while the machine was off or\n"
    "asleep runs when it is back. Installing again replaces the schedule; --schedule off\n"
    "removes exactly those two files. With no user service manager (no session bus), the\n"
    "files are written, the command says how to turn them on, and it exits with 1. On macOS\n"
    "the schedule is the LaunchAgent ~/Library/LaunchAgents/org.tovrin.backup.plist (daily at\n"
    "03:00, weekly on Sundays), loaded with launchctl bootstrap. --schedule alone shows the\n"
    "schedule, its next run, and how the last run of each home ended.\n"
    "\n"
    "Exit status (of several homes, the worst of theirs: a signal ends the run at once and\n"
    "is its status, no further home is started; then 1, then 3, then 0):\n"
    "  0        every photo and video was saved, or skipped on purpose (Flash); with\n"
    "           --verify, every file is whole\n"
    "  1        the list could not be read, the folder could not be made, another run holds\n"
    "           the home, its catalogue is of a newer version, or another program kept it\n"
    "           locked for 30 s (or, with --verify, the catalogue cannot be read or knows\n"
    "           none of the folder's media; with --schedule, its files could not be\n"
    "           written or read, or the user service manager could not be told)\n"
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

// Used by the setter and as the table's `missing` text, so an empty path and an absent one are
// told in the same words.
constexpr const char* kNeedsPath = "--cookie-file 옵션에는 파일 경로가 필요합니다";
constexpr const char* kNeedsFolder = "--output 옵션에는 폴더가 필요합니다";

// Why the cookie file cannot be read, in words; the system's own text goes to standard output,
// as a failed run's does.
std::string cookieUnreadable(const std::string& path, int err) {
  const std::string line = "쿠키 파일을 읽을 수 없습니다: " + path;
  // A stream can fail to open without errno being set. With 0 there is no system reason to name,
  // so the line ends at the path and nothing goes to standard output.
  if (err == 0) return line;
  const Error error = systemError("open " + path, err);
  std::cout << error.message << "\n";
  return line + " (" + messages::failureWord(error) + ")";
}

// A cap above this is no cap a service would notice; one below the least spaces the requests
// more than a minute apart, a run of a small home taking days.
constexpr double kMaxRate = 1000;
// At 0.01 a second the requests are 100 s apart. A rate of exactly 0 is let through by readRate
// and means no cap.
constexpr double kLeastRate = 0.01;
// The bounds in words: they restate kLeastRate and kMaxRate and have to change with them.
constexpr const char* kRateRange = "0(제한 없음)이나 0.01에서 1000 사이";

// Reads all of the file, or of standard input for "-", and returns an error text or nullopt.
// `cookie` is overwritten before the one-line check, so after that refusal it holds the refused
// text; the caller must not use it then.
std::optional<std::string> readCookie(const std::string& path, std::string& cookie) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    // A folder opens as a stream on Linux and reads as nothing: the run would go on without
    // the login the user asked for.
    struct stat st {};
    // A stat that fails is passed over on purpose: a path that does not exist falls through to the
    // open below, whose errno gives the reason.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return "쿠키 파일을 읽을 수 없습니다: " + path + " (폴더입니다)";
    }
    // Cleared first, as a stream need not set errno when it fails: a value left by an earlier call
    // would name the wrong cause.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return cookieUnreadable(path, errno);
    text << in.rdbuf();
    if (in.bad()) return cookieUnreadable(path, errno);
  }
  // Line breaks at the end are cut, since editors add one: "a=1\r\n" becomes "a=1". An empty file,
  // or one of line breaks only, gives an empty cookie and no error.
  cookie = text.str();
  while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r')) cookie.pop_back();
  // The breaks at the end are gone by now, so one found here stands inside the text: "a=1\nb=2\n"
  // is refused. The length 3 is needed because the string would otherwise end before its NUL, and
  // a NUL in the file would pass.
  if (cookie.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return "쿠키 파일에는 한 줄만 있어야 합니다";
  }
  return std::nullopt;
}

// Takes a whole number from 0 to kMaxRetries and leaves `retries` as it was on refusal. "3" gives
// 3; "11" is out of range; "-1" is read as a number and refused by the sign test.
std::optional<std::string> readRetries(std::string_view count, int& retries) {
  // Stays -1 when from_chars finds no number or one too large for an int.
  int n = -1;
  const char* end = count.data() + count.size();
  const auto [stopped, error] = std::from_chars(count.data(), end, n);
  // from_chars stops at the first character it cannot use and calls that a success, so the end has
  // to be compared too: without it "3x" would be taken as 3.
  if (error != std::errc() || stopped != end || n < 0 || n > kMaxRetries) {
    return "--retries 옵션에는 0부터 " + std::to_string(kMaxRetries) +
           "까지의 정수가 필요합니다: \"" + std::string(count) + "\"";
  }
  retries = n;
  return std::nullopt;
}

// Digits with at most one "." among them: no sign, exponent, "inf" or "nan", which a number
// reader would take.
std::optional<std::string> readRate(std::string_view text, double& rate) {
  // The empty test comes first because front() and back() need a character. A point must have
  // digits on both sides: "0.5" is plain, while ".5", "5." and "1.2.3" are not.
  const bool plain = !text.empty() && text.front() != '.' && text.back() != '.' &&
                     std::count(text.begin(), text.end(), '.') <= 1 &&
                     std::all_of(text.begin(), text.end(),
                                 [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  // Read by hand: libc++ 16, the macOS build's, has no from_chars for a double, and strtod
  // reads the decimal point of the locale.
  double n = 0;
  // The worth of the last digit read after the point. For "0.25" it goes from 1 to 0.1, adding
  // 0.2, then to 0.01, adding 0.05.
  double scale = 1;
  bool fraction = false;
  // Runs over text that is not plain as well: the number is then meaningless, but the test below
  // refuses it before it is stored.
  for (const char c : text) {
    if (c == '.') {
      fraction = true;
    } else if (fraction) {
      scale /= 10;
      n += (c - '0') * scale;
    } else {
      // A very long run of digits grows towards infinity, which is above kMaxRate and so refused
      // like any other large number.
      n = n * 10 + (c - '0');
    }
  }
  // Zero is kept apart from the lower bound, being the word for no cap: "0" and "0.0" pass,
  // "0.005" is refused, "1000" passes and "1000.5" does not.
  if (!plain || n > kMaxRate || (n != 0 && n < kLeastRate)) {
    return std::string("--rate에는 초당 요청 수를 ") + kRateRange + "로 주십시오: \"" +
           std::string(text) + "\"";
  }
  rate = n;
  return std::nullopt;
}

// An option that only turns `field` on.
Option flag(std::string name, std::string help, bool& field) {
  // The setter keeps a reference to `field`, so the Option must not be used after the object
  // holding that field is gone. It ignores its argument and has no way to fail.
  return {.longName = std::move(name), .help = std::move(help), .set = [&field](std::string_view) {
            field = true;
            return std::optional<std::string>();
          }};
}

// The options that answer on standard output and end the program, listed last.
std::vector<Option> answeringOptions() {
  // Both print from their setter and set endsReading; parseOptions then returns 0 before it looks
  // at the homes, so "tovrin-cli --help" succeeds without one.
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
             // usage() builds an option table of its own, this entry included. That does not
             // recurse, because the call is made only when the setter runs, not when the table is
             // built.
             std::cout << usage();
             return std::optional<std::string>();
           },
       .endsReading = true},
  };
}

// The options of the scheduled backup, listed after those of a run.
std::vector<Option> scheduleOptions(Options& options) {
  return {
      {.longName = "schedule",
       .placeholder = "WHEN",
       .help = "back up the homes given on their own, WHEN is daily or weekly;\n"
               "off removes the schedule, and --schedule alone shows it (see\n"
               "Scheduled backups below)",
       .set = [&options](std::string_view when) -> std::optional<std::string> {
         // Only these three words are stored from here. An empty schedule therefore comes from the
         // lone --schedule in parseOptions and nowhere else in this code.
         if (when != "daily" && when != "weekly" && when != "off") {
           return messages::scheduleWordLine(std::string(when));
         }
         // Once set, it sends parseOptions to readScheduleHomes instead of readHomes, whatever the
         // word is.
         options.schedule = std::string(when);
         return std::nullopt;
       },
       .missing = messages::scheduleWordMissingLine()},
      flag("unattended",
           "for a run nobody watches (a scheduled one): no status line, and\n"
           "the run's log lines are kept in the catalogue with its start, end\n"
           "and counts, for the last 20 runs of the home",
           options.unattended),
  };
}

// The options of how the run asks the service: again after a failure, and how fast.
std::vector<Option> requestOptions(Options& options) {
  // The ranges in these help texts are typed by hand: "0 to 10" follows kMaxRetries, and a new
  // limit has to be written here too.
  return {
      {.longName = "retries",
       .placeholder = "N",
       .help = "try a list page, detail page, photo or video again up to N times\n"
               "(0 to 10; default 0) when the connection fails, times out or\n"
               "stalls, or the service answers 5xx or 429; the waits grow from\n"
               "about 1 s, doubling each time, and follow the service's\n"
               "Retry-After up to 60 s (one asking for longer is not waited for)",
       .set = [&options](std::string_view count) { return readRetries(count, options.retries); },
       .missing = "--retries 옵션에는 숫자가 필요합니다"},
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
         // Set apart from the cookie's text, which may turn out empty: takeLogin goes by this
         // flag, so an unattended run given a cookie file does not fall back on the login in the
         // keyring.
         options.cookieGiven = true;
         return readCookie(std::string(path), options.cookie);
       },
       .missing = kNeedsPath},
      {.longName = "output",
       .placeholder = "DIR",
       .help = "save into DIR/HOME_ID/ instead",
       .set = [&options](std::string_view dir) -> std::optional<std::string> {
         if (dir.empty()) return kNeedsFolder;
         // Kept as typed, relative or not. Only the schedule path makes it absolute, as a run
         // started here resolves it from the folder it was started in.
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
      flag("dry-run",
           "save nothing: list the posts and say of each what a run with\n"
           "--skip-existing would do with it (new, changed or already saved),\n"
           "reading the catalogue without writing it; no medium is fetched, no\n"
           "folder made and no report sent; exit status 1 only when the list\n"
           "cannot be read or its first page is refused (an unknown home)",
           options.dryRun),
  };
  // The order of these appends is the order of the help text: the request options, then the
  // reporting and output flags, the schedule, and last the options that end the program.
  for (Option& option : requestOptions(options)) table.options.push_back(std::move(option));
  // The elements of an initializer list are const, so these two are copied in, while the groups
  // around them are moved.
  table.options.insert(
      table.options.end(),
      {
          flag("no-reports",
               "send no usage reports (as DO_NOT_TRACK=1 does); see the manual page\n"
               "for what a report holds",
               options.noReports),
          flag("verbose",
               "write the JSON line of every listed post and a \"download...\" line\n"
               "for every request to standard output even when it is a terminal\n"
               "(to a pipe or a file they are always written)",
               options.verbose),
      });
  for (Option& option : scheduleOptions(options)) table.options.push_back(std::move(option));
  for (Option& option : answeringOptions()) table.options.push_back(std::move(option));
  return table;
}

// Returns the status rather than exiting, so that a caller can tell the mistake and hand on the
// result in one statement. Standard output stays free of it.
int usageError(const std::string& message) {
  std::cerr << "tovrin-cli: " << message << "\n"
            << "자세한 사용법은 'tovrin-cli --help'를 보세요.\n";
  return kUsageStatus;
}

std::string errorText(const OptionError& error) {
  // There is no default label, so a compiler that checks switches over enums can point out a kind
  // added later.
  switch (error.kind) {
    case OptionError::Kind::valueMissing:
      // The option is looked at for this kind alone; an unknown argument has no table entry to
      // take words from.
      return error.option->missing;
    case OptionError::Kind::valueRefused:
      return error.text;
    case OptionError::Kind::unknown:
    // A value given to an option that takes none is told like an unknown option, with the argument
    // quoted in the message.
    case OptionError::Kind::valueNotTaken:
      break;
  }
  return "알 수 없는 옵션입니다: " + error.argument;
}

// The homes of --schedule are every home ID given; a folder relative to here is made absolute,
// as the scheduled run starts elsewhere.
std::optional<int> readScheduleHomes(const std::vector<std::string>& homes, Options& options) {
  // The scheduled run takes only the folder, and the login, which goes to the keyring: another
  // option would look taken, and be lost.
  if (options.verify || options.dryRun || options.xmp || options.album || options.verbose ||
      options.noReports || options.unattended || options.skipExisting || options.retries != 0 ||
      options.rate != 0) {
    // The test above sees values, not whether an option was given: --retries 0 and --rate 0 pass,
    // as they ask only for the defaults.
    return usageError(messages::scheduleOtherOptionLine());
  }
  // Stored as given: this path does not go through readHomes, so a home named twice is still here
  // twice when refusalOf sees the list.
  options.scheduleHomes = homes;
  // Turning the schedule off concerns all of it, so a home beside it is refused instead of being
  // ignored. It returns before the folder and plan checks, which have nothing to judge here.
  if (*options.schedule == "off") {
    if (!homes.empty()) return usageError(messages::scheduleOffHomesLine());
    return std::nullopt;
  }
  // Has to come before the plan below, which copies the folder. From /home/u, "x/../b" becomes
  // /home/u/b; the dots are resolved in the text alone, without asking the file system about
  // links.
  if (options.output && !options.output->starts_with('/')) {
    // The overload with an error code is used because finding the current folder can fail, and the
    // other one would throw out of the parser.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(*options.output, ec);
    if (!ec) options.output = absolute.lexically_normal().string();
  }
  // Built only to be put to refusalOf, then dropped: nothing is scheduled here. The frequency is
  // daily even for "weekly", so the answer covers the homes and the folder, not the chosen word.
  const schedule::Plan plan{
      .frequency = schedule::Frequency::daily, .homes = homes, .output = options.output};
  if (auto refusal = schedule::refusalOf(plan)) {
    return usageError(messages::scheduleRefusalLine(*refusal));
  }
  return std::nullopt;
}

}  // namespace

// The table needs an Options for its setters to refer to, though building the help runs none of
// them. It is local, so asking for help cannot disturb options already read.
std::string usage() {
  Options unused;
  return kBeforeOptions + optionHelp(optionTable(unused)) + kAfterOptions;
}

// Returns nullopt when the program should go on, or the status to end with: 0 after --help or
// --version, kUsageStatus after a mistake. Options read before a mistake stay set, so `options` is
// of use only with nullopt.
std::optional<int> parseOptions(const std::vector<std::string>& args, Options& options) {
  // --schedule alone shows the schedule: the one option whose value may be left out.
  if (args.size() == 1 && args[0] == "--schedule") {
    // Empty stands for "show it". With anything after it, --schedule takes the next argument as
    // its value: "--schedule home1" is refused as a wrong word.
    options.schedule = "";
    return std::nullopt;
  }
  // Kept in a variable, not passed as a temporary, because an error may point to one of its
  // options and errorText reads that afterwards.
  const OptionTable table = optionTable(options);
  const CommandLine line = readCommandLine(table, args);
  if (line.error) return usageError(errorText(*line.error));
  if (line.ended) return 0;
  // Comes before readHomes, which refuses an empty list: "--schedule off" is right without a home.
  if (options.schedule) return readScheduleHomes(line.positional, options);
  if (auto refused = readHomes(line.positional, options.homes)) return usageError(*refused);
  // Reached by plain runs only; together with --schedule, either of the two has already been
  // refused in readScheduleHomes.
  if (options.dryRun && options.verify) {
    return usageError("--dry-run과 --verify는 함께 쓸 수 없습니다");
  }
  return std::nullopt;
}

// Fills `homes` in the order given, keeping the first of each: "a b a" gives a, b. Returns an
// error text when there is no home or one is empty; in the second case `homes` already holds those
// before it.
std::optional<std::string> readHomes(const std::vector<std::string>& positional,
                                     std::vector<std::string>& homes) {
  if (positional.empty()) return "홈 ID를 주지 않았습니다";
  // Starts afresh, so that a list left from an earlier call neither stays nor hides a home as a
  // duplicate.
  homes.clear();
  for (const std::string& home : positional) {
    if (home.empty()) return "홈 ID가 비어 있습니다";
    // A second run of the same home would only find what the first saved.
    if (std::find(homes.begin(), homes.end(), home) == homes.end()) homes.push_back(home);
  }
  return std::nullopt;
}

}  // namespace tovrin::cli
