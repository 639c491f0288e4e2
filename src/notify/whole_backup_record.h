#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "notify/notice.h"

// When the home's last whole backup ended, kept beside its catalogue: one line of milliseconds
// since 1970 (UTC) in "<home folder>/.tovrin/last-whole-backup". A file of its own rather than
// a column of the catalogue, so that it can be read when the catalogue cannot be opened, and
// without a step of the catalogue's schema.
namespace tovrin::notify {

std::string wholeBackupRecordPath(const std::string& homeFolder);

// The time recorded; none when there is no record, or one that cannot be read (which then
// counts as none: the next whole backup writes it anew).
std::optional<Clock::time_point> readLastWholeBackup(const std::string& homeFolder);

// Records `when`, replacing the record in one step: a reader sees the old time or the new one,
// never a part. The home's hidden folder is made when it is missing.
Status recordWholeBackup(const std::string& homeFolder, Clock::time_point when);

}  // namespace tovrin::notify
