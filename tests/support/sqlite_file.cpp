/*
 * Opens its own connection to a database file and reads, plants or changes rows through it,
 * turning SQLite errors into exceptions. Keys and values travel as raw bytes with explicit
 * lengths.
 */
#include "support/sqlite_file.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/path_text.hpp"

namespace tarq::test {

SqliteFile::SqliteFile(const std::filesystem::path& path) {
  if (sqlite3_open(platform::path_text_or_throw(path).c_str(), &db_) != SQLITE_OK)
    throw std::runtime_error("open " + path.string());
  // Waits up to 5 seconds for a lock held by another connection, such as the code under test,
  // before reporting busy.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteFile::~SqliteFile() {
  sqlite3_close(db_);
}

void SqliteFile::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
}

std::vector<std::pair<std::string, std::string>> SqliteFile::kv_rows() {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT key, value FROM kv ORDER BY key", -1, &statement, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  std::vector<std::pair<std::string, std::string>> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // The length comes from SQLite, so embedded zero bytes survive. A zero-length or NULL column
    // gives a null pointer and becomes an empty string.
    auto text = [&](int column) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
      return std::string(data ? data : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    };
    rows.emplace_back(text(0), text(1));
  }
  sqlite3_finalize(statement);
  return rows;
}

void SqliteFile::put(const std::string& key, const std::string& value) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv(key, value) VALUES(?1, ?2)", -1, &statement,
                     nullptr);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
  sqlite3_bind_blob(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  const int status = sqlite3_step(statement);
  // Finalized before the status is checked, so the throwing path releases the statement too.
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE)
    throw std::runtime_error("put " + key + ": " + sqlite3_errmsg(db_));
}

}  // namespace tarq::test
