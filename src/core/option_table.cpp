#include "core/option_table.h"

#include <algorithm>

namespace tovrin {
namespace {

// Only whole names: a prefix of one is another option, unknown, as a program reading its
// options by hand has always taken it.
const Option* findLong(const OptionTable& table, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const Option& option : table.options) {
    if (option.longName == name) return &option;
  }
  return nullptr;
}

const Option* findShort(const OptionTable& table, char name) {
  for (const Option& option : table.options) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

std::string labelOf(const Option& option) {
  std::string label;
  if (option.shortName != 0) label = std::string("-") + option.shortName;
  if (!option.longName.empty()) label += (label.empty() ? "--" : ", --") + option.longName;
  if (!option.placeholder.empty()) label += " " + option.placeholder;
  return label;
}

}  // namespace

CommandLine readCommandLine(const OptionTable& table, const std::vector<std::string>& args) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const Option* option = nullptr;
    std::string name = arg;
    std::optional<std::string> value;
    if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
      option = findLong(table, std::string_view(name).substr(2));
    } else if (arg.size() == 2) {
      option = findShort(table, arg[1]);
    }
    const auto refuse = [&](OptionError::Kind kind, std::string text = {}) {
      line.error = OptionError{kind, arg, name, std::move(text), option};
      return std::move(line);
    };
    if (!option) return refuse(OptionError::Kind::unknown);
    if (option->placeholder.empty()) {
      if (value) return refuse(OptionError::Kind::valueNotTaken);
    } else if (!value) {
      if (i + 1 >= args.size() || (table.emptyValueIsMissing && args[i + 1].empty())) {
        return refuse(OptionError::Kind::valueMissing);
      }
      value = args[++i];
    }
    if (auto refused = option->set(value.value_or(std::string()))) {
      return refuse(OptionError::Kind::valueRefused, std::move(*refused));
    }
    if (option->endsReading) {
      line.ended = true;
      return line;
    }
  }
  return line;
}

std::string optionHelp(const OptionTable& table) {
  std::size_t width = 0;
  for (const Option& option : table.options) {
    if (!option.help.empty()) width = std::max(width, labelOf(option).size());
  }
  const std::string indent(2 + width + 2, ' ');
  std::string help;
  for (const Option& option : table.options) {
    if (option.help.empty()) continue;
    const std::string label = labelOf(option);
    help += "  " + label + std::string(width - label.size() + 2, ' ');
    std::string_view lines(option.help);
    for (std::size_t start = 0;;) {
      const std::size_t end = lines.find('\n', start);
      if (start > 0) help += indent;
      help.append(lines.substr(start, end - start));
      help += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return help;
}

}  // namespace tovrin
