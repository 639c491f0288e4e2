#pragma once

#include <string>
#include <vector>

#include "notify/notice.h"

// The words of the desktop notice a run nobody watches ends with, in the words of the run's own
// lines.
namespace tovrin::messages {

// The notice's one line: the first of what it tells, by weight (a failed run, posts not saved,
// no login, an old whole backup).
std::string noticeSummary(const notify::Notice& notice, const std::string& homeID);

// The notice's text: a line for each part of it, the failed run's `reasons` (the run's own
// lines of why) first.
std::string noticeBody(const notify::Notice& notice, const std::vector<std::string>& reasons);

}  // namespace tovrin::messages
