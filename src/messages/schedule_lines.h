#pragma once

#include <string>

#include "schedule/schedule.h"

// What tovrin-cli --schedule says, in the user's words.
namespace tovrin::messages {

// Why a plan cannot be scheduled.
std::string scheduleRefusalLine(schedule::Refusal refusal);
// A --schedule word that is none of daily, weekly and off.
std::string scheduleWordLine(const std::string& word);
// --schedule given with an option of a run other than --output, which the scheduled run does
// not take.
std::string scheduleOtherOptionLine();
// --schedule off given home IDs: it removes the one schedule there is.
std::string scheduleOffHomesLine();
// --schedule given with other arguments but without its word.
std::string scheduleWordMissingLine();

// What an installing did, and how to turn on what could not be.
std::string installedLines(const schedule::Plan& plan, const schedule::Installed& installed);
std::string removedLines(const schedule::Removed& removed);
// What is scheduled, and how each home's last run ended.
std::string shownLines(const schedule::Shown& shown);
// The schedule's files could not be written, read or removed.
std::string scheduleFailedLine(const Error& error);

}  // namespace tovrin::messages
