#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "job/events.h"
#include "job/job.h"

// The lines a run shows, in the words its users know. Both programs show them alike: the window
// in its log box and on standard output, tovrin-cli on standard error and standard output.
namespace tovrin::messages {

// What a diagnostic line tells.
enum class Diagnostic {
  listing,   // the JSON line of a listed post
  transfer,  // "download... ID": a medium's request goes out
  error,     // why a medium failed
};

// Where an event's lines go, in the order they are to be shown.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A line for the log, ending with "\n". Service text in it is as the service sent it: each
  // front end makes it safe for where it shows it.
  virtual void logLine(std::string line) = 0;
  // Diagnostic text for standard output: whole lines of one kind, service text escaped for a
  // terminal.
  virtual void diagnostic(std::string_view text, Diagnostic kind) = 0;
  // Whether diagnostic text of `kind` goes anywhere: when not, none is made. The JSON lines of a
  // listing cost more than the rest of its handling.
  virtual bool wants(Diagnostic) const { return true; }
};

// The raw text of an error (curl's, SQLite's, the system's), for standard output beside the log
// line that words it; nothing when it is empty.
void rawText(const std::string& text, LineSink& out);

// Turns one event into its lines. An event that shows nothing writes nothing.
void render(const job::Event& event, LineSink& out);

// The summary of a run stopped part-way (Ctrl-C): what it had done when it stopped.
std::string stoppedSummaryLine(const job::RunSummary& soFar);

// One line for each post of a finished run that was not saved: "[ID] reason\n", as written,
// service text unescaped. The reason is in words; the raw text of an error was written as a
// diagnostic when its medium failed.
std::vector<std::string> notSavedLines(const job::RunSummary& summary);

// The lines of a dry run: what a run would do with each kept post ("[ID] - 새 게시물"), then
// the total. Service text unescaped.
std::vector<std::string> planLines(const job::BackupPlan& plan);

// The line that ends a run of several homes: how many were given, and the sums of the summaries
// of those that finished.
std::string homesSummaryLine(std::size_t homes, const job::RunSummary& total);

// Why a post was not saved, in the words of its line ("서비스가 파일을 주지 않음 (HTTP 404)").
std::string notSavedReasonWords(const job::NotSavedReason& reason);

// What went wrong with a file or folder, in a word: the system's error where it is a common one
// (no permission, no space, a read-only file system, nothing there, an input/output error),
// otherwise the error's kind.
std::string failureWord(const Error& error);

// The user's home folder, under which the homes are saved, could not be found.
std::string homeFolderMissingLine();

}  // namespace tovrin::messages
