#include "core/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// A table whose setters record what they were given, as "name=value", in the order called.
struct Recorder {
  std::vector<std::string> set;

  Option option(std::string name, char shortName, std::string placeholder, std::string help) {
    const std::string as = name.empty() ? std::string(1, shortName) : name;
    return {.longName = std::move(name),
            .shortName = shortName,
            .placeholder = std::move(placeholder),
            .help = std::move(help),
            .set = [this, as](std::string_view value) -> std::optional<std::string> {
              set.push_back(as + "=" + std::string(value));
              // The setter's own refusal.
              if (as == "count" && value.find_first_not_of("0123456789") != value.npos) {
                return "not a count: " + std::string(value);
              }
              return std::nullopt;
            }};
  }

  OptionTable table(bool emptyValueIsMissing) {
    OptionTable t{
        .options = {option("all", 'a', "", "every one\nof them"),
                    option("name", 0, "NAME", "the name"), option("count", 0, "N", "how many"),
                    option("stop", 0, "", "stop reading"), option("", 'q', "", "")},
        .emptyValueIsMissing = emptyValueIsMissing};
    t.options[3].endsReading = true;
    return t;
  }
};

const char* kindName(OptionError::Kind kind) {
  switch (kind) {
    case OptionError::Kind::unknown:
      return "unknown";
    case OptionError::Kind::valueNotTaken:
      return "valueNotTaken";
    case OptionError::Kind::valueMissing:
      return "valueMissing";
    case OptionError::Kind::valueRefused:
      return "valueRefused";
  }
  return "?";
}

// "kind argument name [the option's long name] [text]", or "" for none.
std::string describe(const std::optional<OptionError>& error) {
  if (!error) return "";
  std::string text = std::string(kindName(error->kind)) + " " + error->argument + " " + error->name;
  if (error->option) text += " [" + error->option->longName + "]";
  if (!error->text.empty()) text += " " + error->text;
  return text;
}

TEST(OptionTable, ReadsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> set;         // the setters called, in order
    std::vector<std::string> positional;  // what is left
    std::string error = "";               // as describe() puts it
    bool ended = false;
    bool emptyValueIsMissing = true;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"--all", "-a"}, {"all=", "all="}, {}},
      {{"-q"}, {"q="}, {}},
      {{"--name", "x"}, {"name=x"}, {}},
      {{"--name=x=y"}, {"name=x=y"}, {}},
      // The next argument is the value, whatever it looks like.
      {{"--name", "--all"}, {"name=--all"}, {}},
      {{"--name", "-"}, {"name=-"}, {}},
      // "=" with nothing after it gives the setter an empty value; an empty argument counts
      // as no value only where the table says so.
      {{"--name="}, {"name="}, {}},
      {{"--name", ""}, {}, {}, "valueMissing --name --name [name]"},
      {{"--name", ""}, {"name="}, {}, "", false, false},
      {{"h", "--name"}, {}, {}, "valueMissing --name --name [name]"},
      // Options before and after the positional arguments, which keep their order.
      {{"h", "--all", "g"}, {"all="}, {"h", "g"}},
      {{"-", ""}, {}, {"-", ""}},
      {{"--", "--all", "-a"}, {}, {"--all", "-a"}},
      {{"--all", "--", "--", "x"}, {"all="}, {"--", "x"}},
      // Unknown: another name, a prefix of one, a short option grouped or with "=".
      {{"--bogus=1"}, {}, {}, "unknown --bogus=1 --bogus"},
      {{"--al"}, {}, {}, "unknown --al --al"},
      {{"-x"}, {}, {}, "unknown -x -x"},
      {{"-aq"}, {}, {}, "unknown -aq -aq"},
      {{"-a=1"}, {}, {}, "unknown -a=1 -a=1"},
      {{"--=x"}, {}, {}, "unknown --=x --"},
      {{"--all=1"}, {}, {}, "valueNotTaken --all=1 --all [all]"},
      // The options before the refused one have been set; none after it.
      {{"--all", "--count", "2x", "--name", "n"},
       {"all=", "count=2x"},
       {},
       "valueRefused --count --count [count] not a count: 2x"},
      {{"--count=7", "h"}, {"count=7"}, {"h"}},
      // What follows an option that ends the reading is not read, mistakes included.
      {{"h", "--stop", "--bogus", "g"}, {"stop="}, {"h"}, "", true},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    const OptionTable table = recorder.table(c.emptyValueIsMissing);
    const CommandLine line = readCommandLine(table, c.args);
    std::string args;
    for (const std::string& arg : c.args) args += " [" + arg + "]";
    EXPECT_EQ(recorder.set, c.set) << args;
    EXPECT_EQ(describe(line.error), c.error) << args;
    if (!line.error) {
      EXPECT_EQ(line.positional, c.positional) << args;
      EXPECT_EQ(line.ended, c.ended) << args;
    }
  }
}

TEST(OptionTable, LaysOutTheHelpInColumns) {
  Recorder recorder;
  // The column follows the longest option listed; the unlisted -q takes none of it.
  EXPECT_EQ(optionHelp(recorder.table(true)),
            "  -a, --all    every one\n"
            "               of them\n"
            "  --name NAME  the name\n"
            "  --count N    how many\n"
            "  --stop       stop reading\n");
}

}  // namespace
}  // namespace tovrin
