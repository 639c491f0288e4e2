/*
 * Turns a backup plan into the texts that systemd and launchd read, and turns those texts back
 * into the plan. Both directions meet in one command line: runArguments lays it out, each writer
 * quotes it in its own format, and each reader unquotes it and hands it to planOfArguments. A
 * change to the order of the arguments or to a quoting rule must therefore be made on both sides,
 * or installed schedules stop being readable. The readers are strict and give nothing for text the
 * writers would not make. The functions keep no state and touch no file, and refusalOf is meant to
 * pass before a plan is written.
 */
#include "schedule/schedule_text.h"

#include <algorithm>
#include <cstdio>

namespace tovrin::schedule {
namespace {

// A control character: no line of a unit, and no string of a property list, holds one as it is.
bool hasControl(std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed: a byte of a UTF-8 letter, such as 0xC3, would be
    // negative there and count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The value of the line "key=value" in `text`, where the line is one of its own.
std::optional<std::string_view> valueOf(std::string_view text, std::string_view key) {
  // Goes line by line and compares from the start of each, so a key inside a comment or another
  // value does not match. With the key "OnCalendar", the line "OnCalendar=daily" gives "daily".
  // The first match wins, and the result points into `text`, which must outlive it.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The plan of a command line that runArguments made.
std::optional<Plan> planOfArguments(const std::vector<std::string>& args, Frequency frequency) {
  Plan plan{.frequency = frequency, .homes = {}};
  // Index 0 is the program's path, which is not part of a plan and is not compared.
  std::size_t i = 1;
  for (const char* expected : {"--unattended", "--skip-existing"}) {
    if (i >= args.size() || args[i] != expected) return std::nullopt;
    ++i;
  }
  // The folder is optional, so its absence is no failure. The "--" checked next must follow in
  // either case.
  if (i + 1 < args.size() && args[i] == "--output") {
    plan.output = args[i + 1];
    i += 2;
  }
  if (i >= args.size() || args[i] != "--") return std::nullopt;
  // All that follows "--" is a home, even one that begins with a dash. A command line without
  // homes is no plan.
  plan.homes.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  if (plan.homes.empty()) return std::nullopt;
  return plan;
}

// Each character of the input is looked at once, so the ampersand that begins an entity just added
// is not escaped again.
std::string xmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Reading goes on after each entity replaced, so its result is never unescaped a second time. An
// ampersand that begins none of the five entities makes the whole text unreadable.
std::optional<std::string> xmlUnescaped(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string plain;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      plain += text[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        plain += c;
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return plain;
}

// One C escape of systemd's (after the backslash at `text[i]`), appended to `out`; the index past
// it, or nothing for an escape this program does not write.
std::optional<std::size_t> unescapeOne(std::string_view text, std::size_t i, std::string& out) {
  if (i + 1 >= text.size()) return std::nullopt;
  switch (const char c = text[i + 1]) {
    case '\\':
    case '"':
      out += c;
      return i + 2;
    case 'n':
      out += '\n';
      return i + 2;
    case 't':
      out += '\t';
      return i + 2;
    case 'x': {
      unsigned value = 0;
      // An x escape takes four characters, backslash included: with i = 0 in a text of four, i + 4
      // is still within bounds and is also the index returned.
      if (i + 4 > text.size() ||
          std::sscanf(std::string(text.substr(i + 2, 2)).c_str(), "%2x", &value) != 1) {
        return std::nullopt;
      }
      out += static_cast<char>(value);
      return i + 4;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Gives the first problem found, the homes in their order and then the folder, so a plan with
// several shows one at a time.
std::optional<Refusal> refusalOf(const Plan& plan) {
  if (plan.homes.empty()) return Refusal::noHome;
  for (const std::string& home : plan.homes) {
    if (home.empty()) return Refusal::emptyHome;
    if (hasControl(home)) return Refusal::controlInHome;
  }
  if (plan.output) {
    if (hasControl(*plan.output)) return Refusal::controlInFolder;
    // An empty folder is refused here too, as it does not start with "/".
    if (!plan.output->starts_with('/')) return Refusal::relativeFolder;
  }
  return std::nullopt;
}

// Both words are also calendar expressions of systemd, so timerUnit can write them straight into
// OnCalendar= and planOfUnits can read them back with frequencyOf.
std::string_view wordOf(Frequency frequency) {
  return frequency == Frequency::weekly ? "weekly" : "daily";
}

std::optional<Frequency> frequencyOf(std::string_view word) {
  if (word == "daily") return Frequency::daily;
  if (word == "weekly") return Frequency::weekly;
  return std::nullopt;
}

// planOfArguments expects exactly this order: the two flags, the optional folder, then "--" and
// the homes.
std::vector<std::string> runArguments(const Plan& plan, const std::string& program) {
  std::vector<std::string> args{program, "--unattended", "--skip-existing"};
  if (plan.output) {
    args.push_back("--output");
    args.push_back(*plan.output);
  }
  args.push_back("--");
  args.insert(args.end(), plan.homes.begin(), plan.homes.end());
  return args;
}

// The argument a"b%c becomes "a\"b%%c", outer quotes included. They are added even around an empty
// argument, which would otherwise vanish from the command line.
std::string systemdQuoted(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    switch (c) {
      case '"':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable. The byte 0x1b
        // becomes the four characters \x1b, which fit in the buffer with their ending zero.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::optional<std::vector<std::string>> systemdArguments(std::string_view value) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '"') return std::nullopt;
    std::string arg;
    // Starts past the opening quote and has no condition of its own: it ends at an unescaped
    // closing quote, while a value that runs out first gives nothing.
    for (++i;;) {
      if (i >= value.size()) return std::nullopt;
      const char c = value[i];
      if (c == '"') break;
      if (c == '\\') {
        auto next = unescapeOne(value, i, arg);
        if (!next) return std::nullopt;
        i = *next;
      } else if ((c == '%' || c == '$') && i + 1 < value.size() && value[i + 1] == c) {
        // A doubled sign stands for one: "%%" adds a single "%" and moves on by two.
        arg += c;
        i += 2;
      } else if (c == '%' || c == '$') {
        return std::nullopt;  // a specifier or a variable: not written by this program
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(std::move(arg));
    ++i;  // the closing quote
    if (i < value.size()) {
      // Arguments are parted by one space, as serviceUnit joins them; a quote followed directly by
      // anything else is not its work.
      if (value[i] != ' ') return std::nullopt;
      ++i;
    }
  }
  return args;
}

// Names no service: systemd starts the one with the timer's own name, so kTimerName and
// kServiceName must keep the same stem.
std::string timerUnit(const Plan& plan) {
  return "# Written by tovrin-cli --schedule; \"tovrin-cli --schedule off\" removes it.\n"
         "[Unit]\n"
         "Description=Tovrin: scheduled backup of Grumvale homes\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=" +
         std::string(wordOf(plan.frequency)) +
         "\n"
         // A run missed while the machine was off or asleep runs once it is back.
         "Persistent=true\n"
         // The homes of many machines are not all fetched from the service at the same moment.
         "RandomizedDelaySec=1h\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::string serviceUnit(const Plan& plan, const std::string& program) {
  std::string exec;
  for (const std::string& arg : runArguments(plan, program)) {
    // A quoted argument has at least its two quotes, so `exec` is empty only before the first one.
    if (!exec.empty()) exec += ' ';
    exec += systemdQuoted(arg);
  }
  return "# Written by tovrin-cli --schedule; \"tovrin-cli --schedule off\" removes it.\n"
         "[Unit]\n"
         "Description=Tovrin: backup of Grumvale homes\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "Nice=10\n"
         "ExecStart=" +
         exec + "\n";
}

// The frequency stands only in the timer, and the homes and folder only in the service, so neither
// text gives a plan alone.
std::optional<Plan> planOfUnits(std::string_view service, std::string_view timer) {
  const auto calendar = valueOf(timer, "OnCalendar");
  const auto exec = valueOf(service, "ExecStart");
  if (!calendar || !exec) return std::nullopt;
  const auto frequency = frequencyOf(*calendar);
  const auto args = systemdArguments(*exec);
  if (!frequency || !args) return std::nullopt;
  return planOfArguments(*args, *frequency);
}

std::string nextRunOf(std::string_view listTimers) {
  for (std::size_t start = 0; start < listTimers.size();) {
    std::size_t end = listTimers.find('\n', start);
    if (end == std::string_view::npos) end = listTimers.size();
    const std::string_view line = listTimers.substr(start, end - start);
    // Moved on before the line is tested, so that the `continue` below cannot stay on the same
    // line.
    start = end + 1;
    if (line.find(kTimerName) == std::string_view::npos) continue;
    // NEXT is the first column, of four words: the day, the date, the time and the zone.
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size() && words.size() < 4;) {
      const std::size_t from = line.find_first_not_of(' ', at);
      if (from == std::string_view::npos) break;
      // A last word has no space after it: find then gives npos, which min turns into the line's
      // length.
      const std::size_t to = std::min(line.find(' ', from), line.size());
      words.push_back(line.substr(from, to - from));
      at = to;
    }
    // The timer is listed but has no next run, or the line is too short to hold a time.
    if (words.size() < 4 || words[0] == "n/a" || words[0] == "-") return {};
    return std::string(words[0]) + " " + std::string(words[1]) + " " + std::string(words[2]) + " " +
           std::string(words[3]);
  }
  return {};
}

// The label and the fixed keys are written as they are; the arguments come from outside and go
// through xmlEscaped, which also keeps planOfPlist's search for tags correct.
std::string launchAgentPlist(const Plan& plan, const std::string& program) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>" +
      std::string(kAgentLabel) +
      "</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n";
  for (const std::string& arg : runArguments(plan, program)) {
    text += "\t\t<string>" + xmlEscaped(arg) + "</string>\n";
  }
  text +=
      "\t</array>\n"
      "\t<key>StartCalendarInterval</key>\n"
      "\t<dict>\n";
  // Sunday, the first day of launchd's week.
  if (plan.frequency == Frequency::weekly)
    text += "\t\t<key>Weekday</key>\n\t\t<integer>0</integer>\n";
  // Hour and minute are written for both frequencies. With no Weekday, launchd takes that time on
  // each day.
  text +=
      "\t\t<key>Hour</key>\n"
      "\t\t<integer>3</integer>\n"
      "\t\t<key>Minute</key>\n"
      "\t\t<integer>0</integer>\n"
      "\t</dict>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<false/>\n"
      "</dict>\n"
      "</plist>\n";
  return text;
}

std::optional<Plan> planOfPlist(std::string_view plist) {
  const std::size_t from = plist.find("<key>ProgramArguments</key>");
  // When the key is missing, `from` is npos and this search gives npos too, so one check
  // afterwards covers both.
  const std::size_t to = plist.find("</array>", from);
  if (from == std::string_view::npos || to == std::string_view::npos) return std::nullopt;
  std::vector<std::string> args;
  static constexpr std::string_view kOpen = "<string>";
  static constexpr std::string_view kClose = "</string>";
  // Starting at `from` skips the label's string, which stands earlier. npos is the largest value,
  // so `at < to` also ends the loop when no string is left.
  for (std::size_t at = plist.find(kOpen, from); at < to; at = plist.find(kOpen, at)) {
    const std::size_t end = plist.find(kClose, at);
    if (end == std::string_view::npos) return std::nullopt;
    // With the opening tag at 0 and the closing one at 10, 10 - 0 - 8 leaves the two characters
    // between them.
    auto arg = xmlUnescaped(plist.substr(at + kOpen.size(), end - at - kOpen.size()));
    if (!arg) return std::nullopt;
    args.push_back(std::move(*arg));
    at = end + kClose.size();
  }
  // Only the weekly plist has this key. A home or folder cannot imitate it, since its angle
  // brackets are escaped.
  const bool weekly = plist.find("<key>Weekday</key>") != std::string_view::npos;
  return planOfArguments(args, weekly ? Frequency::weekly : Frequency::daily);
}

}  // namespace tovrin::schedule
