/*
 * Opens SQLite databases named by "sqlite:" URLs inside one folder, brings each up to date with
 * its attached migrations on its first load in the process, and runs page queries against it.
 * Every public method takes mutex_ and works on connections_, which open_connection fills and
 * close empties; execute and select reach a database only through loaded, so each URL must be
 * loaded first. Queries go through run, which prepares each statement of the text in turn, binds
 * the same values to it with bind and steps it, while select writes each row as JSON text as it is
 * stepped. apply_migrations keeps a record table holding a SHA-256 of each applied text and
 * refuses a database whose record disagrees with the list.
 */
#include "host/sql_service.h"

#include <charconv>
#include <chrono>
#include <cstring>

#include <glib.h>
#include <sqlite3.h>

#include "core/json_string.h"

namespace ondrask::host {
namespace {

using Json = nlohmann::json;

// Prefix every URL must carry; what follows is a file name inside the folder, e.g.
// "sqlite:notes.db" opens folder_/notes.db.
constexpr std::string_view kScheme = "sqlite:";

// Reads the connection's latest message, so it must be taken before another call on db replaces
// it, as the insert failure in apply_migrations does before its ROLLBACK.
std::string sqlite_error(sqlite3* db) { return sqlite3_errmsg(db); }

// GLib's digest, not OpenSSL's: the first OpenSSL call of a process sets up its whole provider
// table, megabytes that a start which only reads the database would keep for nothing.
std::string sha256(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  // A SHA-256 digest is 32 bytes; the raw bytes, not hex, are what the checksum BLOB stores and
  // what is compared against it.
  std::string digest(32, '\0');
  gsize length = digest.size();
  // length is in and out: it gives the room in digest and receives the number of bytes written.
  g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &length);
  g_checksum_free(checksum);
  return digest;
}

// Finalizes the prepared statement when it leaves scope, so every early return in run and
// apply_migrations releases it; finalizing a null handle does nothing.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

// Binds the page's parameters: `$N` (or `?N`) takes values[N-1], a bare `?` its position.
Result<void> bind(sqlite3_stmt* statement, const Json& values) {
  // SQLite numbers parameter slots from 1, and a name repeated in the text shares one slot.
  const int count = sqlite3_bind_parameter_count(statement);
  for (int index = 1; index <= count; ++index) {
    std::size_t position = static_cast<std::size_t>(index);
    // A name such as "$2" or "?2" is parsed for its number; a bare "?" has no name, and names like
    // ":x" or "@x" skip this branch, so both take their slot index.
    if (const char* name = sqlite3_bind_parameter_name(statement, index); name && (name[0] == '$' || name[0] == '?')) {
      std::size_t parsed = 0;
      auto [end, error] = std::from_chars(name + 1, name + std::strlen(name), parsed);
      // Rejects "$abc", "$1x" and "$0": the digits must run to the end of the name and give at
      // least 1.
      if (error != std::errc{} || *end != '\0' || parsed == 0)
        return Failure{std::string("unsupported parameter name ") + name};
      position = parsed;
    }
    // A missing value, or values that are not an array, binds NULL instead of failing: with values
    // [5], "$2" becomes NULL.
    if (!values.is_array() || position > values.size()) {
      sqlite3_bind_null(statement, index);
      continue;
    }
    const Json& value = values[position - 1];
    int rc = SQLITE_OK;
    switch (value.type()) {
      case Json::value_t::null: rc = sqlite3_bind_null(statement, index); break;
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which the default branch needs because its
        // local text is gone once the block ends.
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      // Booleans become 1 or 0.
      case Json::value_t::boolean: rc = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: rc = sqlite3_bind_int64(statement, index, value.get<std::int64_t>()); break;
      case Json::value_t::number_float: rc = sqlite3_bind_double(statement, index, value.get<double>()); break;
      // Arrays and objects are bound as their JSON text, e.g. [1,2] as the TEXT "[1,2]".
      default: {
        auto text = value.dump();
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    if (rc != SQLITE_OK) return Failure{sqlite3_errstr(rc)};
  }
  return {};
}

// Appends `text` as a JSON string in ASCII, anything beyond as \u escapes: the page's engine then
// holds a reply of 10,000 rows as a string of bytes, where a single Chinese name would make the
// whole text one of 16-bit units, twice the size to convert, copy and parse.
void append_json_string(std::string& out, std::string_view text) {
  json::append_any_string(out, text, /*ensure_ascii=*/true);
}

// Writes one column of the current row as a JSON value: integers and floats as numbers, text as a
// JSON string, a blob as an array of byte values, NULL as null.
void append_column_value(std::string& out, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
      // 24 characters hold any 64-bit integer in decimal: at most 19 digits and a sign.
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, column)).ptr;
      out.append(digits, end);
      return;
    }
    // Formatted by nlohmann's dump, which writes a non-finite value as null and so keeps the text
    // valid JSON.
    case SQLITE_FLOAT: out += Json(sqlite3_column_double(statement, column)).dump(); return;
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // text was fetched on the line above, before sqlite3_column_bytes, so the length is that of
      // the UTF-8 form just read.
      append_json_string(out, {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))});
      return;
    }
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      out += '[';
      // Bytes 0x01 0xFF become [1,255]; an empty blob gives [].
      for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) {
        if (i) out += ',';
        out += std::to_string(bytes[i]);
      }
      out += ']';
      return;
    }
    default: out += "null";
  }
}

// Runs every statement of `query` in turn; each row goes to `on_row` with whether it is the first of
// its statement.
template <class OnRow>
Result<void> run(sqlite3* db, std::string_view query, const Json& values, OnRow&& on_row) {
  const char* cursor = query.data();
  const char* end = query.data() + query.size();
  while (cursor < end) {
    Statement statement;
    const char* tail = nullptr;
    // Prepares only the first statement of what is left; for "A; B", tail points just past A, so
    // the next pass starts at " B".
    if (sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &statement.handle, &tail) != SQLITE_OK)
      return Failure{sqlite_error(db)};
    cursor = tail;
    if (!statement.handle) continue;  // only white space or a comment was left
    // Every statement gets the same values, so "$1" means the same value in each statement of the
    // query.
    if (auto bound = bind(statement.handle, values); !bound) return bound;
    // first is true only for the first row of each statement, which lets select build its column
    // keys once per statement.
    for (bool first = true;; first = false) {
      int rc = sqlite3_step(statement.handle);
      if (rc == SQLITE_DONE) break;
      // A failing step stops the whole query; statements already run keep their effects, since
      // nothing here opens a transaction.
      if (rc != SQLITE_ROW) return Failure{sqlite_error(db)};
      on_row(statement.handle, first);
    }
  }
  return {};
}

// Runs SQL text, which may hold several statements, with no parameters and no rows read; the
// message sqlite3_exec allocates is preferred and must go back through sqlite3_free.
Result<void> exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite_error(db);
    sqlite3_free(message);
    return Failure{text};
  }
  return {};
}

}  // namespace

// Three phases: create the record table, check every recorded version against list, then apply in
// ascending order each version of list that has no record.
Result<void> apply_migrations(sqlite3* db, const std::vector<Migration>& list) {
  if (auto made = exec(db,
                       "CREATE TABLE IF NOT EXISTS _ondrask_migrations ("
                       "version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
                       "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                       "success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)");
      !made)
    return Failure{"migration record: " + made.error()};

  struct Applied {
    std::string checksum;
    bool success;
  };
  std::map<std::int64_t, Applied> applied;
  auto read = run(db, "SELECT version, checksum, success FROM _ondrask_migrations ORDER BY version", Json::array(),
                  [&](sqlite3_stmt* row, bool) {
                    // An empty blob may come back as a null pointer, hence the empty fallback; the
                    // length comes from sqlite3_column_bytes, so zero bytes inside the digest
                    // survive.
                    auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 1));
                    applied[sqlite3_column_int64(row, 0)] = {
                        std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row, 1))),
                        sqlite3_column_int64(row, 2) != 0};
                  });
  if (!read) return Failure{"migration record: " + read.error()};

  std::map<std::int64_t, const Migration*> known;
  // A version repeated in list keeps its last entry, and the map sorts them, so a list given as 3,
  // 1, 2 runs 1, 2, 3.
  for (const auto& migration : list) known[migration.version] = &migration;
  // All checks finish before any migration runs, so a contradicting record stops the call with
  // nothing applied.
  for (const auto& [version, record] : applied) {
    if (!record.success)
      return Failure{"migration " + std::to_string(version) + " is partially applied; the database needs repair"};
    auto it = known.find(version);
    if (it == known.end())
      return Failure{"migration " + std::to_string(version) + " was applied but is not known to this version"};
    if (record.checksum != sha256(it->second->sql))
      return Failure{"migration " + std::to_string(version) + " was applied but its text has been changed"};
  }

  for (const auto& [version, migration] : known) {
    // Only unrecorded versions run, and a version below an applied one still runs: with record {1,
    // 3} and list {1, 2, 3}, only 2 is applied.
    if (applied.count(version)) continue;
    auto started = std::chrono::steady_clock::now();
    // One transaction per migration: a failed text leaves neither its changes nor its record.
    if (auto begun = exec(db, "BEGIN"); !begun) return Failure{begun.error()};
    // sqlite3_exec runs every statement of the migration text inside the transaction just begun.
    auto done = exec(db, migration->sql);
    if (!done) {
      (void)exec(db, "ROLLBACK");
      return Failure{"migration " + std::to_string(version) + " failed: " + done.error()};
    }
    // Measured from before BEGIN to the end of the migration text, in nanoseconds.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    Statement insert;
    const char* sql =
        "INSERT INTO _ondrask_migrations (version, description, success, checksum, execution_time) "
        "VALUES (?1, ?2, TRUE, ?3, ?4)";
    // The record is written inside the same transaction, so it commits or rolls back together with
    // the migration's changes.
    bool ok = sqlite3_prepare_v2(db, sql, -1, &insert.handle, nullptr) == SQLITE_OK;
    if (ok) {
      auto checksum = sha256(migration->sql);
      sqlite3_bind_int64(insert.handle, 1, version);
      sqlite3_bind_text(insert.handle, 2, migration->description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert.handle, 3, checksum.data(), static_cast<int>(checksum.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert.handle, 4, nanos.count());
      ok = sqlite3_step(insert.handle) == SQLITE_DONE;
    }
    if (!ok) {
      // Taken before ROLLBACK, whose own outcome would replace the connection's error message.
      std::string message = sqlite_error(db);
      (void)exec(db, "ROLLBACK");
      return Failure{"migration " + std::to_string(version) + " could not be recorded: " + message};
    }
    if (auto committed = exec(db, "COMMIT"); !committed) {
      (void)exec(db, "ROLLBACK");
      return Failure{"migration " + std::to_string(version) + " failed: " + committed.error()};
    }
  }
  return {};
}

struct SqlService::Connection {
  // Owns the handle; sqlite3_close_v2 accepts null, so a failed open still destroys cleanly.
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

// The folder is not touched here; open_connection creates it when a database is first opened.
SqlService::SqlService(std::filesystem::path folder) : folder_(std::move(folder)) {}
SqlService::~SqlService() = default;

// Replaces any list already attached to the URL; a URL already in migrated_ never runs its
// migrations again in this process.
void SqlService::add_migrations(std::string url, std::vector<Migration> list) {
  std::lock_guard lock(mutex_);
  migrations_[std::move(url)] = std::move(list);
}

// Caller must hold mutex_. An open connection for the URL is answered as it is; otherwise the name
// is checked and folder_/name is opened.
Result<SqlService::Connection*> SqlService::open_connection(std::string_view url) {
  if (auto it = connections_.find(url); it != connections_.end()) return it->second.get();
  if (!url.starts_with(kScheme)) return Failure{"invalid database url: " + std::string(url)};
  std::string name(url.substr(kScheme.size()));
  // The page names a file in the configuration folder, never a path elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Failure{"invalid database url: " + std::string(url)};
  // Runs for each new connection; an existing folder is not an error.
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return Failure{"cannot create " + folder_.string() + ": " + error.message()};
  auto connection = std::make_unique<Connection>();
  auto file = (folder_ / name).string();
  // NOMUTEX leaves the connection without SQLite's own lock, so calls on it rely on mutex_ to run
  // one at a time; CREATE makes a missing file.
  if (sqlite3_open_v2(file.c_str(), &connection->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return Failure{connection->db ? sqlite_error(connection->db) : "out of memory"};
  // Waits up to 5000 ms for a lock held elsewhere before a statement fails as busy.
  sqlite3_busy_timeout(connection->db, 5000);
  auto* raw = connection.get();
  connections_.emplace(std::string(url), std::move(connection));
  return raw;
}

Result<std::string> SqlService::load(std::string_view url) {
  std::lock_guard lock(mutex_);
  auto connection = open_connection(url);
  if (!connection) return Failure{connection.error()};
  // migrated_ holds URLs whose migrations succeeded, or that had none; close does not clear it, so
  // a reopened URL is not migrated again.
  if (!migrated_.contains(url)) {
    if (auto it = migrations_.find(url); it != migrations_.end()) {
      if (auto applied = apply_migrations((*connection)->db, it->second); !applied) {
        // Closed again, so that the next load tries afresh.
        connections_.erase(connections_.find(url));
        return Failure{applied.error()};
      }
    }
    // Marked even when no migrations are attached, so one attached later is never run.
    migrated_.emplace(url);
  }
  return std::string(url);
}

// Caller must hold mutex_; unlike load it never opens a database.
Result<sqlite3*> SqlService::loaded(std::string_view url) {
  auto it = connections_.find(url);
  if (it == connections_.end()) return Failure{"database " + std::string(url) + " not loaded"};
  return it->second->db;
}

Result<ExecuteOutcome> SqlService::execute(std::string_view url, std::string_view query, const Json& values) {
  std::lock_guard lock(mutex_);
  auto db = loaded(url);
  if (!db) return Failure{db.error()};
  if (auto done = run(*db, query, values, [](sqlite3_stmt*, bool) {}); !done) return Failure{done.error()};
  // Both come from the connection's state after the last statement: for "INSERT …; INSERT …"
  // rows_affected is 1, not 2, and a query without an insert reports the rowid of an earlier one.
  return ExecuteOutcome{sqlite3_changes64(*db), sqlite3_last_insert_rowid(*db)};
}

Result<std::string> SqlService::select(std::string_view url, std::string_view query, const Json& values) {
  std::lock_guard lock(mutex_);
  auto db = loaded(url);
  if (!db) return Failure{db.error()};
  // Written straight from the statement: a large table goes to the page without a tree of its
  // rows being built, copied and dumped on the way.
  std::string rows = "[";
  // Each column's name as a JSON string and a colon, made once per statement. Never keyed by the
  // statement's address: the next statement of the query may well be given the same one.
  std::vector<std::string> keys;
  // Rows of every statement in the query go into one array.
  auto done = run(*db, query, values, [&](sqlite3_stmt* statement, bool first) {
    if (first) {
      keys.clear();
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        std::string key;
        // Column names get the same ASCII escaping as text values.
        append_json_string(key, sqlite3_column_name(statement, column));
        keys.push_back(std::move(key) + ':');
      }
    }
    // rows is just "[" until a row is written, so a size above 1 means a comma must separate the
    // next one.
    if (rows.size() > 1) rows += ',';
    rows += '{';
    for (int column = 0; column < static_cast<int>(keys.size()); ++column) {
      if (column) rows += ',';
      rows += keys[column];
      append_column_value(rows, statement, column);
    }
    rows += '}';
  });
  if (!done) return Failure{done.error()};
  // A query that yields no rows gives "[]".
  rows += ']';
  return rows;
}

// Erasing a Connection closes its database; an empty url closes every one.
bool SqlService::close(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (url.empty()) {
    bool any = !connections_.empty();
    connections_.clear();
    return any;
  }
  auto it = connections_.find(url);
  if (it == connections_.end()) return false;
  connections_.erase(it);
  return true;
}

}  // namespace ondrask::host
