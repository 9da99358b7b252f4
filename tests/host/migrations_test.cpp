#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include "host/migrations.h"
#include "host/sql_service.h"
#include "../support/temp_dir.h"

namespace ondrask::host {
namespace {

using nlohmann::json;

// Hashes with OpenSSL's one-shot EVP_Digest and writes each byte as two lowercase hex digits, high
// nibble first, so byte 0xa5 becomes "a5"; this is the same form that lower(hex(checksum)) gives
// in SQLite.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// A released text never changes, not even in a space: databases record its checksum.
TEST(Migrations, TextsHaveTheReleasedBytes) {
  struct Released {
    const char* description;
    const char* sha256;
  };
  // Order matters: the entry at index i must describe version i + 1.
  const Released released[] = {
      {"create_browsers_table", "9165adeacab03e8b27928ba1bae7f7919feead05cbab69551ef503fde39ae5f4"},
      {"add_tag_to_browsers_table", "9cdbbe209a224a78d147673bdff32699c91c3b9f47dc8e092f93e992356eb499"},
      {"add_default_url_to_browsers_table", "049e6429dc56412ca6619ae94a56eee0381ae4a654eca270a639c26617d26613"},
      {"add_browser_debug_port_to_browsers_table", "5bf5d80dbcd0ba0c7e67b1758ec41ee6d18b0e99ece96ff2f33518305b9cd57d"},
      {"create_settings_and_extensions_table", "324296e5d9bb1470d43ad6da80230cb65dd53216c8291def341cb862e753dbd1"},
  };
  auto list = migrations();
  ASSERT_EQ(list.size(), std::size(released));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Versions must run 1, 2, 3 and onward, with no gaps, in list order.
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(list[i].description, released[i].description);
    EXPECT_EQ(sha256_hex(list[i].sql), released[i].sha256) << "version " << i + 1;
  }
}

class MigratedDatabase : public ::testing::Test {
 protected:
  // The migrations are registered before any load, so that load applies them.
  MigratedDatabase() : service(dir.path()) { service.add_migrations(std::string(kDatabaseUrl), migrations()); }

  json select(const std::string& query, json values = json::array()) {
    auto rows = service.select(kDatabaseUrl, query, values);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? json::parse(*rows) : json();
  }
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> names;
    // Rows come back in column position order, so the expected lists below follow the order in
    // which the migrations add columns.
    for (auto& row : select("SELECT name FROM pragma_table_info('" + table + "')")) names.push_back(row["name"]);
    return names;
  }

  testing::TempDir dir;
  SqlService service;
};

// Loading kDatabaseUrl creates the file named here under the service's folder, applies all five
// migrations, and records each one with success set to 1 and a checksum equal to the SHA-256 of
// its text.
TEST_F(MigratedDatabase, NewFileGetsThreeTablesAndFiveRecords) {
  ASSERT_TRUE(service.load(kDatabaseUrl));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data_1.0.3.db"));
  EXPECT_EQ(columns("browsers"),
            (std::vector<std::string>{"id", "name", "engine", "protocol", "host", "port", "username", "password",
                                      "created_at", "tag", "default_url", "browser_debug_port"}));
  EXPECT_EQ(columns("settings"), (std::vector<std::string>{"key", "value", "update_at", "created_at"}));
  EXPECT_EQ(columns("extensions"), (std::vector<std::string>{"id", "name", "version", "description", "path", "icon",
                                                             "enabled", "update_at", "created_at"}));
  auto records = select("SELECT version, description, success FROM _ondrask_migrations ORDER BY version");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[4]["description"], "create_settings_and_extensions_table");
  EXPECT_EQ(records[4]["success"], 1);
  // Files written by earlier builds hold these checksums: each is the SHA-256 of its text.
  auto checksums = select("SELECT lower(hex(checksum)) AS checksum FROM _ondrask_migrations ORDER BY version");
  const auto list = migrations();
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(checksums[i]["checksum"], sha256_hex(list[i].sql));
}

// Checks the defaults and required columns the migrations define: engine defaults to chrome,
// created_at is filled in, and an insert that omits name, or omits path for extensions, fails.
TEST_F(MigratedDatabase, InsertDefaultsAndRequiredColumns) {
  ASSERT_TRUE(service.load(kDatabaseUrl));
  ASSERT_TRUE(service.execute(kDatabaseUrl, "INSERT INTO browsers (id, name) VALUES ($1, $2)", {"a", "one"}));
  auto row = select("SELECT engine, created_at FROM browsers WHERE id = $1", {"a"});
  EXPECT_EQ(row[0]["engine"], "chrome");
  EXPECT_EQ(row[0]["created_at"].get<std::string>().size(), 19u);  // YYYY-MM-DD HH:MM:SS
  EXPECT_FALSE(service.execute(kDatabaseUrl, "INSERT INTO browsers (id) VALUES ('b')", json::array()));

  ASSERT_TRUE(service.execute(kDatabaseUrl, "INSERT INTO extensions (id, name, path) VALUES ($1, $2, $3)",
                              {"e", "ext", "/x"}));
  EXPECT_EQ(select("SELECT enabled FROM extensions")[0]["enabled"], 1);
  EXPECT_FALSE(service.execute(kDatabaseUrl, "INSERT INTO extensions (id, name) VALUES ('f', 'g')", json::array()));
}

// A database made before versions 2 to 5 existed: only the first migration is recorded.
TEST_F(MigratedDatabase, OldFileGetsTheMissingVersionsAndKeepsItsRows) {
  {
    // The file is written directly with SQLite and apply_migrations, so only version 1 is
    // recorded; one row is then inserted before any later column exists.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "data_1.0.3.db").c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(apply_migrations(db, {migrations()[0]}));
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO browsers (id, name, host) VALUES ('old', 'kept', '10.0.0.1')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // The load must run versions 2 to 5 only; the old row survives, and the columns added later are
  // null in it.
  ASSERT_TRUE(service.load(kDatabaseUrl));
  auto rows = select("SELECT * FROM browsers");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "kept");
  EXPECT_EQ(rows[0]["host"], "10.0.0.1");
  EXPECT_TRUE(rows[0]["tag"].is_null());
  EXPECT_TRUE(rows[0]["browser_debug_port"].is_null());
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM _ondrask_migrations")[0]["n"], 5);
  EXPECT_EQ(columns("extensions").size(), 9u);
}

// A version already recorded with a matching checksum is skipped on the next load. A text that
// differs only by a trailing space no longer matches its recorded checksum, so load fails and
// names that migration.
TEST_F(MigratedDatabase, ChangedTextIsRefusedAndRecordedVersionsAreNotRunAgain) {
  ASSERT_TRUE(service.load(kDatabaseUrl));
  ASSERT_TRUE(service.close(kDatabaseUrl));

  // A second process with the same texts runs nothing (version 2 would fail: duplicate column).
  SqlService again(dir.path());
  again.add_migrations(std::string(kDatabaseUrl), migrations());
  EXPECT_TRUE(again.load(kDatabaseUrl));
  again.close(kDatabaseUrl);

  auto changed = migrations();
  changed[0].sql += " ";
  SqlService edited(dir.path());
  edited.add_migrations(std::string(kDatabaseUrl), changed);
  auto refused = edited.load(kDatabaseUrl);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("migration 1"), std::string::npos) << refused.error();
  // Not loaded: statements are refused too.
  EXPECT_FALSE(edited.select(kDatabaseUrl, "SELECT 1", json::array()));
}

// Version 3's text is replaced with two statements, the second of which fails, so load fails. The
// standard service afterwards reaches five records only if no record of version 3 was left and its
// first ALTER was undone; otherwise adding default_url again would fail.
TEST_F(MigratedDatabase, FailingMigrationLeavesNoRecordAndNoChange) {
  auto broken = migrations();
  broken[2].sql = "ALTER TABLE browsers ADD COLUMN default_url TEXT; ALTER TABLE nowhere ADD COLUMN x TEXT;";
  SqlService failing(dir.path());
  failing.add_migrations(std::string(kDatabaseUrl), broken);
  ASSERT_FALSE(failing.load(kDatabaseUrl));
  failing.close({});
  // The good texts then finish the job from version 3 on.
  ASSERT_TRUE(service.load(kDatabaseUrl));
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM _ondrask_migrations")[0]["n"], 5);
}

}  // namespace
}  // namespace ondrask::host
