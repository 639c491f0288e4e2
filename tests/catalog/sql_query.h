#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tovrin::test {

// The rows a query gives on the database at `path`, every value as text ("NULL" for null),
// opened read-only as a user's sqlite3 would; one row {"error: ..."} when it fails.
inline std::vector<std::vector<std::string>> query(const std::string& path,
                                                   const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    rows.push_back({std::string("error: ") + sqlite3_errmsg(db)});
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    rows.push_back({std::string("error: ") + sqlite3_errmsg(db)});
    sqlite3_close(db);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      row.push_back(text
                        ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))
                        : "NULL");
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) rows.push_back({std::string("error: ") + sqlite3_errmsg(db)});
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The single value of a query of one row and one column; the error text otherwise.
inline std::string queryValue(const std::string& path, const std::string& sql) {
  auto rows = query(path, sql);
  if (rows.size() != 1 || rows[0].size() != 1) {
    return rows.empty() ? "no row" : rows[0][0] + (rows.size() > 1 ? " (and more rows)" : "");
  }
  return rows[0][0];
}

}  // namespace tovrin::test
