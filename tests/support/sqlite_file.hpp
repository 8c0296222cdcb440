#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace tarq::test {

// Direct access to an SQLite file beside the code under test, for looking at what it
// stored or planting what it must cope with.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void exec(const std::string& sql);
  // Every key and value of the kv table, in key order.
  std::vector<std::pair<std::string, std::string>> kv_rows();
  void put(const std::string& key, const std::string& value);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarq::test
