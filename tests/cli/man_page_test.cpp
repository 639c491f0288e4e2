// The manual page tovrin-cli(1) is written by hand; its OPTIONS must name exactly the options that
// `tovrin-cli --help` names, with the same value placeholders, or a packaged page documents a
// program that does not exist.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tovrin {
namespace {

// One option as its tag names it, with its placeholder: "--retries N", "--verbose", "-h".
using OptionSet = std::set<std::string>;

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "-h, --help" or "--output DIR": the options of one tag, split at ", ". A part that does not
// start with "-" is no option: its text is kept all the same, so that a mismatch shows it.
void addTag(std::string_view tag, OptionSet& into) {
  for (;;) {
    const std::size_t comma = tag.find(", ");
    into.insert(std::string(trimmed(tag.substr(0, comma))));
    if (comma == std::string_view::npos) return;
    tag.remove_prefix(comma + 2);
  }
}

// The option lines of --help are indented by two spaces and start with "-"; the tag ends where
// two spaces set the description apart. Descriptions and their continuation lines, indented
// further, are not read, so an option mentioned in prose is not taken for one listed.
OptionSet helpOptions(std::string_view help) {
  OptionSet found;
  for (std::string_view line : linesOf(help)) {
    if (!line.starts_with("  -")) continue;
    line.remove_prefix(2);
    addTag(line.substr(0, line.find("  ")), found);
  }
  return found;
}

// A roff text as it reads: "\-" a hyphen, "\ " and "\~" spaces, font changes, "\&" and "\c"
// nothing.
std::string unescaped(std::string_view roff) {
  std::string out;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      out += roff[i];
      continue;
    }
    const char c = roff[++i];
    if (c == 'f') {
      // \fB, \f(CW or \f[...]
      if (i + 1 < roff.size() && roff[i + 1] == '(') {
        i += 3;
      } else if (i + 1 < roff.size() && roff[i + 1] == '[') {
        i = std::min(roff.find(']', i), roff.size());
      } else {
        ++i;
      }
    } else if (c == ' ' || c == '~') {
      out += ' ';
    } else if (c == 'e') {
      out += '\\';
    } else if (c != '&' && c != 'c') {
      out += c;
    }
  }
  return out;
}

// A macro line's arguments, split at blanks outside double quotes.
std::vector<std::string> macroArguments(std::string_view args) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < args.size()) {
    if (args[i] == ' ' || args[i] == '\t') {
      ++i;
      continue;
    }
    std::string arg;
    if (args[i] == '"') {
      for (++i; i < args.size() && args[i] != '"'; ++i) arg += args[i];
      ++i;
    } else {
      for (; i < args.size() && args[i] != ' ' && args[i] != '\t'; ++i) arg += args[i];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// The text of a tag line: plain text, or a font macro. The alternating macros (.BR, .BI, ...)
// join their arguments without a space, .B and .I with one.
std::string tagText(std::string_view line) {
  if (!line.starts_with('.')) return unescaped(line);
  const std::size_t blank = std::min(line.find(' '), line.size());
  const std::string_view macro = line.substr(1, blank - 1);
  static const std::set<std::string_view> kAlternating{"BI", "BR", "IB", "IR", "RB", "RI"};
  const bool alternating = kAlternating.contains(macro);
  std::string text;
  for (const std::string& arg : macroArguments(line.substr(blank))) {
    if (!alternating && !text.empty()) text += ' ';
    text += arg;
  }
  return unescaped(text);
}

struct ManOptions {
  OptionSet options;
  // Tag lines with a bare "-": roff prints it as a hyphen (U+2010 in UTF-8), which a reader who
  // copies the option into a shell gets instead of the minus the program expects.
  std::vector<std::string> bareHyphens;
};

// The tags of the OPTIONS section: the line after each .TP.
ManOptions manOptions(std::string_view page) {
  ManOptions found;
  bool inOptions = false;
  bool tagNext = false;
  for (std::string_view line : linesOf(page)) {
    if (line.starts_with(".\\\"")) continue;  // a comment
    if (line.starts_with(".SH")) {
      inOptions = trimmed(line.substr(3)) == "OPTIONS" || trimmed(line.substr(3)) == "\"OPTIONS\"";
      tagNext = false;
      continue;
    }
    if (!inOptions) continue;
    if (tagNext) {
      tagNext = false;
      addTag(tagText(line), found.options);
      for (std::size_t i = line.find('-'); i != std::string_view::npos; i = line.find('-', i + 1)) {
        if (i == 0 || line[i - 1] != '\\') {
          found.bareHyphens.emplace_back(line);
          break;
        }
      }
    }
    if (line == ".TP" || line.starts_with(".TP ")) tagNext = true;
  }
  return found;
}

std::string listed(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& o : options) text += "\n  " + o;
  return text.empty() ? " none" : text;
}

std::vector<std::string> missingFrom(const OptionSet& from, const OptionSet& these) {
  std::vector<std::string> missing;
  std::set_difference(these.begin(), these.end(), from.begin(), from.end(),
                      std::back_inserter(missing));
  return missing;
}

TEST(CliManPage, ListsTheOptionsOfHelp) {
  const test::ProcessResult help = test::runProcess({TOVRIN_CLI, "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const OptionSet fromHelp = helpOptions(help.out);
  ASSERT_FALSE(fromHelp.empty()) << "no option line found in --help:\n" << help.out;

  const ManOptions fromPage = manOptions(test::readFile(TOVRIN_CLI_MAN_PAGE));
  EXPECT_TRUE(missingFrom(fromPage.options, fromHelp).empty())
      << "options of --help missing from " << TOVRIN_CLI_MAN_PAGE << ":"
      << listed(missingFrom(fromPage.options, fromHelp));
  EXPECT_TRUE(missingFrom(fromHelp, fromPage.options).empty())
      << "options of " << TOVRIN_CLI_MAN_PAGE
      << " that --help does not list:" << listed(missingFrom(fromHelp, fromPage.options));
  EXPECT_TRUE(fromPage.bareHyphens.empty())
      << "option tags with a \"-\" not written \"\\-\":" << listed(fromPage.bareHyphens);
}

// The extraction itself, on the forms the page and --help use, so that the comparison above
// cannot pass by reading nothing from either side.
struct PageCase {
  const char* name;
  const char* page;
  OptionSet options;
  std::size_t bareHyphens;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

class CliManPageReading : public testing::TestWithParam<PageCase> {};

TEST_P(CliManPageReading, TakesTheTagsOfTheOptionsSection) {
  const ManOptions got = manOptions(GetParam().page);
  EXPECT_EQ(got.options, GetParam().options);
  EXPECT_EQ(got.bareHyphens.size(), GetParam().bareHyphens);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliManPageReading,
    testing::Values(
        PageCase{"FontMacros",
                 ".SH OPTIONS\n.TP\n.BI \\-\\-cookie\\-file \" PATH\"\nRead it.\n"
                 ".TP\n.BR \\-h \", \" \\-\\-help\nShow it.\n.TP\n.B \\-\\-skip\\-existing\n",
                 {"--cookie-file PATH", "-h", "--help", "--skip-existing"},
                 0},
        PageCase{"InlineFonts",
                 ".SH OPTIONS\n.TP\n\\fB\\-\\-output\\fR \\fIDIR\\fR\nSave.\n",
                 {"--output DIR"},
                 0},
        // Options named in prose, in a comment or in another section are not listed ones.
        PageCase{"OnlyTagsOfOptions",
                 ".SH DESCRIPTION\n.TP\n.B \\-\\-elsewhere\n.SH OPTIONS\n"
                 "Values follow \\-\\-output=DIR too.\n.\\\" .TP\n.TP\n.B \\-\\-verbose\n"
                 "See \\-\\-retries.\n.SH \"EXIT STATUS\"\n.TP\n.B 0\n",
                 {"--verbose"},
                 0},
        PageCase{"BareHyphen",
                 ".SH OPTIONS\n.TP\n.BI \\-\\-retries\\-max \" N\"\n.TP\n.B --x\n",
                 {"--retries-max N", "--x"},
                 1}));

TEST(CliManPage, ReadsTheOptionLinesOfHelp) {
  const char* help =
      "Usage: tovrin-cli [OPTION]... HOME_ID\n\n"
      "  --cookie-file PATH  read it (\"-\": standard input)\n"
      "                      -- a continuation line, not an option\n"
      "  --verbose           as with --output DIR\n"
      "  -h, --help          show this text\n\n"
      "Exit status:\n  0        done\n";
  EXPECT_EQ(helpOptions(help), (OptionSet{"--cookie-file PATH", "--verbose", "-h", "--help"}));
}

}  // namespace
}  // namespace tovrin
