#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program's command line declared once, as a table: each option with its value, its help
// and what it sets. The reading of the command line and the option lines of --help both come
// from the table, so that neither can name an option the other does not know.
namespace tovrin {

struct Option {
  // "output" for --output; empty for an option that has only its short name.
  std::string longName{};
  // 'h' for -h; 0 for none. A short option is given alone ("-h"), never grouped.
  char shortName = 0;
  // The name of its value in the help ("DIR"); empty for an option that takes none. The value
  // is the next argument ("--output DIR", "-o DIR") or follows "=" ("--output=DIR").
  std::string placeholder{};
  // Its lines in the help, as they are to be laid out, separated by "\n"; the lines after the
  // first are indented to the first. An option without help is taken but not listed.
  std::string help{};
  // Takes the value ("" for an option without one), or says why it is refused.
  std::function<std::optional<std::string>(std::string_view value)> set{};
  // Its own words for a value that is not given ("--output needs a folder"), for programs that
  // say it per option; empty for the program's general words.
  std::string missing{};
  // The rest of the command line is not read once it is set: --help and --version answer
  // whatever follows them.
  bool endsReading = false;
};

struct OptionTable {
  std::vector<Option> options;
  // An empty argument given as an option's value counts as no value: it is what "--output
  // "$DIR"" passes when DIR is not set. "--output=" is still an empty value for its setter.
  bool emptyValueIsMissing = false;
};

// Why a command line was refused, for each program to say in its own words.
struct OptionError {
  enum class Kind {
    unknown,        // no option of that name
    valueNotTaken,  // "--flag=VALUE" for an option that takes no value
    valueMissing,   // the option's value is not given
    valueRefused,   // the option's setter refused the value; `text` says why
  };
  Kind kind;
  std::string argument;  // as given: "--retries=x", "--loud"
  std::string name;      // the option's part of it: "--retries", "--loud"
  std::string text;      // for valueRefused: the setter's words
  // The table's option, for all but unknown; it lives as long as the table.
  const Option* option = nullptr;
};

struct CommandLine {
  // The arguments that are not options, in their order: those that do not start with "-",
  // "-" alone, and all after "--". Options may come before or after them.
  std::vector<std::string> positional;
  // An option that ends the reading was given; what followed it was not read.
  bool ended = false;
  // The first argument refused; the setters of the options before it have run.
  std::optional<OptionError> error;
};

// Reads `args` (the command line after the program's name) in order, calling each option's
// setter as it comes.
CommandLine readCommandLine(const OptionTable& table, const std::vector<std::string>& args);

// The option lines of the help: two spaces, the option ("-h, --help", "--output DIR"), then
// its help in one column after the longest of them and two more spaces.
std::string optionHelp(const OptionTable& table);

}  // namespace tovrin
