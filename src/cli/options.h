#pragma once

#include <optional>
#include <string>
#include <vector>

// tovrin-cli's command line: its options, their help and the words for a command line that
// cannot be used.
namespace tovrin::cli {

struct Options {
  std::string homeID;
  std::string cookie;  // read from --cookie-file, never given on the command line itself
  bool verbose = false;
  int retries = 0;
  double rate = 0;  // requests per second for the whole run; 0: no cap
  bool skipExisting = false;
  bool xmp = false;
  bool album = false;
  bool verify = false;
  bool noReports = false;
  std::optional<std::string> output;
};

// Reads the command line after the program's name into `options`. Returns an exit status when
// the program should end at once: 0 once --help or --version has been answered on standard
// output, kUsageStatus once a command line that cannot be used has been told on standard error.
std::optional<int> parseOptions(const std::vector<std::string>& args, Options& options);

// The text of --help.
std::string usage();

}  // namespace tovrin::cli
