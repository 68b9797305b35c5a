/*
 * Runs one query on a SQLite file opened read-only and returns each result row as the text of its
 * columns joined by '|'.
 */
#include "support/SqliteRows.h"

#include <sqlite3.h>

namespace kq::test {

std::vector<std::string> Rows(const std::string& db_path, const std::string& query) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const unsigned char* text = sqlite3_column_text(statement, i);
          // A NULL column gives empty text, so a row (1, NULL, 'a') becomes "1||a".
          row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(statement);
  }
  // Runs even when opening failed, since sqlite3_open_v2 may still hand back a handle that has to
  // be freed.
  sqlite3_close(db);
  return rows;
}

}  // namespace kq::test
