#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

// What the catalogue's own files share of SQLite: a statement that cleans up after itself, and
// SQLite's errors as the catalogue's.
namespace tovrin::catalog {

// A statement of its own, or one of the catalogue's prepared ones, left ready for its next use.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : owned_(true) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  explicit Statement(sqlite3_stmt* prepared) : stmt_(prepared), owned_(false) {}
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else {
      reset();
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // The text is not copied: it must outlive the step, as every caller's does.
  Statement& bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& bind(int i, std::int64_t n) {
    sqlite3_bind_int64(stmt_, i, n);
    return *this;
  }
  Statement& bindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // Ready to be stepped again with new values.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  const bool owned_;
};

// The kind of SQLite's result `code`: a full disk, a read-only one, a lock held too long and a
// damaged file each call for something else of the user than a disk that fails.
inline ErrorKind sqlKind(sqlite3* db, int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
      return ErrorKind::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return ErrorKind::unwritable;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::damaged;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: {
      // The system's own reason, when SQLite kept one: ENOSPC, EROFS, EACCES, ...
      const int err = db ? sqlite3_system_errno(db) : 0;
      return err != 0 ? systemError("", err).kind : ErrorKind::disk;
    }
    default:
      return ErrorKind::disk;
  }
}

inline Error sqlError(sqlite3* db, std::string_view what) {
  return Error{sqlKind(db, sqlite3_extended_errcode(db)),
               "catalog: " + std::string(what) + ": " + sqlite3_errmsg(db)};
}

}  // namespace tovrin::catalog
