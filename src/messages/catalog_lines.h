#pragma once

#include <cstdint>
#include <string>

#include "catalog/catalog.h"
#include "catalog/verify.h"
#include "messages/messages.h"

// The lines about a home's catalogue and its check, in the words of the run's own lines.
namespace tovrin::messages {

// Why the catalogue could not be opened: a refusal (another run holds the home, a newer version
// wrote it, another program kept it locked) or a catalogue that cannot be used. These lines word
// an error; its raw text goes to standard output beside them, as the renderers write it.
std::string catalogOpenLine(const Error& error);

// A damaged catalogue was moved to `path`, and a new one started.
std::string catalogSetAsideLine(const std::string& path);

// Another program (a user's sqlite3) is writing the catalogue, and the opening waits for it.
std::string catalogWaitLine();

// The catalogue could not be written during the run: the media are saved all the same.
std::string catalogWriteLine();

// `count` sidecars could not be written.
std::string sidecarFailureLine(std::size_t count);

// Why the check of a home cannot start: its catalogue is missing, unreadable, newer or busy.
std::string verifyOpenLine(const Error& error);

// The check of a home's files: its first line, one line for each file missing or changed, the
// progress while it runs (its bytes as the run's status line counts them) and the summary at its
// end.
std::string verifyStartLine(std::size_t files);
std::string verifyProblemLine(const catalog::VerifyProblem& problem);
std::string verifyStatusText(const catalog::VerifyProgress& progress);
std::string verifySummaryLine(const catalog::VerifyReport& report);

// The lines of one event of a check: that the home was never backed up, its start, each file
// missing or changed and the summary (or why there is none) once it is done, why it could not start
// or broke off. Its progress shows no line: verifyStatusText words it.
void renderCheck(const catalog::CheckEvent& event, LineSink& out);

// The check read a catalogue it could not write: what it found is not kept for the next run.
std::string verifyNotRecordedLine();

// The catalogue knows no file, yet the home's folder holds `media` of them: a catalogue copied
// without its log, or one of another folder.
std::string verifyUnknownMediaLine(std::size_t media);

}  // namespace tovrin::messages
