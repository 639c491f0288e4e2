// The parts of media kept for a later transfer to go on from: the catalogue's record of them.

#include <sqlite3.h>

#include "catalog/catalog.h"
#include "catalog/sql_statement.h"

namespace tovrin::catalog {
namespace {

// The word is half of the key (post_id, kind), so keeping, finding and forgetting a part must all
// spell it through here; partialOf() turns it back.
std::string_view kindWord(MediaKind kind) {
  return kind == MediaKind::video ? "video" : "photo";
}

// One part per post and kind: a later one replaces the earlier. The numbered parameters are used
// twice, so seven binds serve both the insert and the update.
constexpr const char* kUpsertPartial = R"sql(
    INSERT INTO partial_transfers(post_id, kind, address, validator, length, part_name, started_at)
    VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)
    ON CONFLICT(post_id, kind) DO UPDATE SET address = ?3, validator = ?4, length = ?5,
      part_name = ?6, started_at = ?7
  )sql";

constexpr const char* kSelectPartials = R"sql(
    SELECT post_id, kind, address, validator, length, part_name FROM partial_transfers
  )sql";

// Takes its columns by position, so both selects must list them in this order. A negative length
// reads as 0 instead of wrapping to a huge one.
PartialRecord partialOf(const Statement& row) {
  return {row.text(0),
          row.text(1) == "video" ? MediaKind::video : MediaKind::photo,
          row.text(2),
          row.text(3),
          static_cast<std::uint64_t>(std::max<std::int64_t>(row.integer(4), 0)),
          row.text(5)};
}

}  // namespace

// Written and committed at once, with whatever the run's transaction held: a part is kept for a
// process that may be killed at any moment after.
Status Catalog::keepPartial(const PartialRecord& record, std::int64_t nowMillis) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement upsert(prepared(kUpsertPartial));
  upsert.bind(1, record.postID)
      .bind(2, kindWord(record.kind))
      .bind(3, record.address)
      .bind(4, record.validator)
      .bind(5, static_cast<std::int64_t>(record.length))
      .bind(6, record.partName)
      .bind(7, nowMillis);
  if (upsert.step() != SQLITE_DONE) return sqlError(db_, "record a part");
  return commit();
}

// The key allows one row at most, so a single step answers: a row is the part, SQLITE_DONE means
// none is kept, and anything else is an error.
Result<std::optional<PartialRecord>> Catalog::partial(const std::string& postID, MediaKind kind) {
  Statement select(db_, R"sql(
      SELECT post_id, kind, address, validator, length, part_name FROM partial_transfers
      WHERE post_id = ? AND kind = ?
    )sql");
  select.bind(1, postID).bind(2, kindWord(kind));
  const int rc = select.step();
  if (rc == SQLITE_ROW) return std::optional(partialOf(select));
  if (rc != SQLITE_DONE) return sqlError(db_, "read a part");
  return std::optional<PartialRecord>();
}

// Unlike keepPartial(), this does not commit: the delete waits for the transaction's next
// commit(). Forgetting a part that is not there succeeds, as a DELETE that matches nothing still
// ends in SQLITE_DONE.
Status Catalog::forgetPartial(const std::string& postID, MediaKind kind) {
  if (Status s = beginIfNeeded(); !s) return s;
  Statement remove(db_, "DELETE FROM partial_transfers WHERE post_id = ? AND kind = ?");
  remove.bind(1, postID).bind(2, kindWord(kind));
  if (remove.step() != SQLITE_DONE) return sqlError(db_, "forget a part");
  return {};
}

Result<std::vector<PartialRecord>> Catalog::partials() {
  std::vector<PartialRecord> found;
  Statement select(db_, kSelectPartials);
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) found.push_back(partialOf(select));
  if (rc != SQLITE_DONE) return sqlError(db_, "read the parts");
  return found;
}

}  // namespace tovrin::catalog
