#pragma once
// The SQL host service: SQLite databases addressed as "sqlite:<file name>", kept in the
// application's configuration folder and created when missing. Migrations attached to a URL run on
// its first load in the process. Thread-safe: calls are serialised per service.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "host/migrations.h"

struct sqlite3;

namespace ondrask::host {

struct ExecuteOutcome {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

class SqlService {
 public:
  explicit SqlService(std::filesystem::path folder);
  ~SqlService();
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  // Attaches migrations to a URL; must happen before the URL is first loaded.
  void add_migrations(std::string url, std::vector<Migration> list);

  // Opens (creating) the database and, the first time in the process, migrates it. Answers the
  // name by which later calls address it: the URL itself. Loading an open database is cheap.
  Result<std::string> load(std::string_view url);
  // Runs the statements of `query` with `values` bound to $1, $2, ... (texts as TEXT, null as NULL).
  Result<ExecuteOutcome> execute(std::string_view url, std::string_view query, const nlohmann::json& values);
  // The rows of `query` as JSON text: an array of objects keyed by column name, in column order.
  Result<std::string> select(std::string_view url, std::string_view query, const nlohmann::json& values);
  // Closes one database (or all when `url` is empty); answers whether any was open.
  bool close(std::string_view url);

 private:
  struct Connection;
  Result<Connection*> open_connection(std::string_view url);
  Result<sqlite3*> loaded(std::string_view url);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Migration>, std::less<>> migrations_;
  std::set<std::string, std::less<>> migrated_;
  std::map<std::string, std::unique_ptr<Connection>, std::less<>> connections_;
};

// Applies `list` to an open database, recording each version in the table _ondrask_migrations;
// refuses a database whose record contradicts the texts. Exposed for tests.
Result<void> apply_migrations(sqlite3* db, const std::vector<Migration>& list);

}  // namespace ondrask::host
