#pragma once

#include <optional>
#include <string>
#include <vector>

// tovrin-cli's command line: its options, their help and the words for a command line that
// cannot be used.
namespace tovrin::cli {

struct Options {
  // The homes of the command line, in its order, each once.
  std::vector<std::string> homes;
  std::string cookie;        // read from --cookie-file, never given on the command line itself
  bool cookieGiven = false;  // --cookie-file was given (its file may be empty)
  bool verbose = false;
  int retries = 0;
  double rate = 0;  // requests per second for the whole run; 0: no cap
  bool skipExisting = false;
  bool xmp = false;
  bool album = false;
  bool verify = false;
  bool noReports = false;
  bool dryRun = false;
  std::optional<std::string> output;
  // --schedule WHEN: "daily", "weekly" or "off"; "" for --schedule alone, which shows the
  // schedule. The homes it schedules are every home ID given.
  std::optional<std::string> schedule;
  std::vector<std::string> scheduleHomes;
  bool unattended = false;
};

// Reads the command line after the program's name into `options`. Returns an exit status when
// the program should end at once: 0 once --help or --version has been answered on standard
// output, kUsageStatus once a command line that cannot be used has been told on standard error.
std::optional<int> parseOptions(const std::vector<std::string>& args, Options& options);

// Takes the home IDs of a command line's arguments into `homes`, in their order, a home given
// twice once; or says why they cannot be used.
std::optional<std::string> readHomes(const std::vector<std::string>& positional,
                                     std::vector<std::string>& homes);

// The text of --help.
std::string usage();

}  // namespace tovrin::cli
