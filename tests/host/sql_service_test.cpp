/*
 * Exercises SqlService directly against SQLite files in a temporary directory: parameter binding,
 * conversion of every column type to JSON text, selects of several statements, and refusals. A
 * custom SQLite allocator hands a freed block back at the same address, so a test can catch rows
 * of one statement being keyed by another statement's column names.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/sql_service.h"
#include "../support/temp_dir.h"

namespace ondrask::host {
namespace {

using nlohmann::json;

TEST(SqlService, BindsTextsAndNullsAndAnswersRowsByColumnName) {
  testing::TempDir dir;
  SqlService service(dir.path());
  ASSERT_EQ(*service.load("sqlite:plain.db"), "sqlite:plain.db");
  ASSERT_TRUE(service.execute("sqlite:plain.db", "CREATE TABLE t (a TEXT, b TEXT, n INTEGER)", json::array()));
  // The quote and the comment marker bind as a plain text value, nullptr binds as NULL and 7 as an
  // integer.
  auto inserted = service.execute("sqlite:plain.db", "INSERT INTO t (a, b, n) VALUES ($1, $2, $3)", {"x'; --", nullptr, 7});
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(inserted->rows_affected, 1);
  EXPECT_EQ(inserted->last_insert_id, 1);
  // Parameters bind by number, so they may repeat and come in any order.
  auto rows = service.select("sqlite:plain.db", "SELECT a, b, n, typeof(a) AS ta FROM t WHERE a = $2 OR b = $1",
                             {"none", "x'; --"});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, R"([{"a":"x'; --","b":null,"n":7,"ta":"text"}])");
}

TEST(SqlService, AnswersEveryValueAsJsonThePageCanParse) {
  testing::TempDir dir;
  SqlService service(dir.path());
  ASSERT_TRUE(service.load("sqlite:plain.db"));
  // Mixes multi-byte text, an emoji, a quote, a backslash and control bytes, all of which must
  // survive the trip through JSON.
  const std::string awkward = std::string("名称 😀 \"q\" \\ \n\t\x01\x7f end");
  auto rows = service.select("sqlite:plain.db",
                             "SELECT $1 AS text, $2 AS bad, -9007199254740993 AS big, 0.5 AS half, x'00ff' AS blob, "
                             "NULL AS none, 'first' AS \"k\"\"ey\" UNION ALL SELECT '', '', 0, 1e300, x'', NULL, 'second'",
                             {awkward, std::string("a\xff\xc3(b")});
  ASSERT_TRUE(rows) << rows.error();
  auto parsed = json::parse(*rows);  // throws on text that is not JSON
  // Written in ASCII, whatever the texts hold, so the page's engine keeps the reply as bytes.
  EXPECT_TRUE(std::all_of(rows->begin(), rows->end(), [](unsigned char c) { return c < 0x80; })) << *rows;
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["text"], awkward);
  EXPECT_EQ(parsed[0]["bad"], "a\xef\xbf\xbd\xef\xbf\xbd(b");  // bad bytes replaced
  EXPECT_EQ(parsed[0]["big"], -9007199254740993);
  EXPECT_EQ(parsed[0]["half"], 0.5);
  // Blobs come back as arrays of byte values, and an empty blob as an empty array.
  EXPECT_EQ(parsed[0]["blob"], json::array({0, 255}));
  EXPECT_EQ(parsed[0]["none"], nullptr);
  EXPECT_EQ(parsed[0]["k\"ey"], "first");
  EXPECT_EQ(parsed[1]["blob"], json::array());
  // Columns keep the statement's order.
  EXPECT_EQ(rows->substr(0, 9), R"([{"text":)");
  // A select with no rows answers an empty array.
  auto empty = service.select("sqlite:plain.db", "SELECT 1 AS one WHERE 0", json::array());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "[]");
}

// SQLite's memory, while it lives, from an allocator that hands a freed block to the next request
// of its size, as glibc's does: a finished statement's successor then takes its very address. (The
// sanitizers' allocator never reuses a block so soon.) Nothing of SQLite may be open around it.
class ReusingSqliteAllocator {
 public:
  // SQLite takes a new allocator only while shut down, so the constructor shuts it down, saves the
  // current methods for the destructor, installs the reusing set and initializes again.
  ReusingSqliteAllocator() {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &saved_);
    static const sqlite3_mem_methods reusing{allocate, release, reallocate, size, round_up, init, shutdown, nullptr};
    sqlite3_config(SQLITE_CONFIG_MALLOC, &reusing);
    sqlite3_initialize();
  }
  // After shutdown no SQLite memory is live, so each cached block goes back to malloc from its
  // header address before the saved methods are restored.
  ~ReusingSqliteAllocator() {
    sqlite3_shutdown();
    for (auto& [bytes, blocks] : freed())
      for (void* block : blocks) std::free(static_cast<char*>(block) - kHeader);
    freed().clear();
    sqlite3_config(SQLITE_CONFIG_MALLOC, &saved_);
    sqlite3_initialize();
  }

 private:
  static constexpr std::size_t kHeader = 16;  // the block's size, keeping the payload aligned

  // Freed blocks are kept by rounded size in a function-local static, which the static callbacks
  // can reach.
  static std::map<int, std::vector<void*>>& freed() {
    static std::map<int, std::vector<void*>> blocks;
    return blocks;
  }
  static int init(void*) { return SQLITE_OK; }
  static void shutdown(void*) {}
  // Reads the size stored in the header in front of the payload; a null block has size 0.
  static int size(void* block) {
    if (!block) return 0;
    int bytes;
    std::memcpy(&bytes, static_cast<char*>(block) - kHeader, sizeof bytes);
    return bytes;
  }
  // Rounds up to a multiple of 8, so 13 becomes 16.
  static int round_up(int bytes) { return (bytes + 7) & ~7; }
  // Takes the most recently freed block of the same rounded size if there is one, so a request
  // right after a free of that size gets the same address; otherwise it mallocs header plus
  // payload and stores the size in the header.
  static void* allocate(int bytes) {
    bytes = round_up(bytes);
    if (auto& same = freed()[bytes]; !same.empty()) {
      void* block = same.back();
      same.pop_back();
      return block;
    }
    auto* raw = static_cast<char*>(std::malloc(kHeader + static_cast<std::size_t>(bytes)));
    if (!raw) return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    return raw + kHeader;
  }
  // Keeps the block for reuse instead of freeing it.
  static void release(void* block) { freed()[size(block)].push_back(block); }
  // Moves the data to a new block, copying the smaller of the old and new sizes, then releases the
  // old block; if allocation fails, the old block stays valid.
  static void* reallocate(void* block, int bytes) {
    void* moved = allocate(bytes);
    if (moved) std::memcpy(moved, block, static_cast<std::size_t>(std::min(size(block), round_up(bytes))));
    if (moved) release(block);
    return moved;
  }

  sqlite3_mem_methods saved_{};
};

// Each case runs several statements in one select. Rows must be keyed by the columns of the
// statement that produced them, including after a statement with no rows; because the next
// statement reuses the memory of the previous one, any names read from a finished statement would
// show up as wrong keys.
TEST(SqlService, RowsOfEachStatementAreKeyedByThatStatementsColumns) {
  ReusingSqliteAllocator allocator;
  testing::TempDir dir;
  SqlService service(dir.path());
  ASSERT_TRUE(service.load("sqlite:plain.db"));
  struct Case {
    const char* query;
    const char* rows;
  };
  for (auto c : {Case{"SELECT 1 AS a; SELECT 2 AS b, 3 AS c", R"([{"a":1},{"b":2,"c":3}])"},
                 Case{"SELECT 1 AS a, 2 AS b; SELECT 3 AS c", R"([{"a":1,"b":2},{"c":3}])"},
                 Case{"SELECT 1 AS a; SELECT 1 WHERE 0; SELECT 2 AS b UNION ALL SELECT 3",
                      R"([{"a":1},{"b":2},{"b":3}])"}}) {
    auto rows = service.select("sqlite:plain.db", c.query, json::array());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, c.rows) << c.query;
  }
}

// Only a plain file name directly under the service's folder is accepted. Parent references,
// absolute paths, an empty name, other schemes and subfolders all fail and leave no file behind,
// and a statement error carries SQLite's message.
TEST(SqlService, RefusesUnloadedDatabasesBadUrlsAndBadStatements) {
  testing::TempDir dir;
  SqlService service(dir.path());
  EXPECT_FALSE(service.select("sqlite:never.db", "SELECT 1", json::array()));
  for (const char* url : {"sqlite:../escape.db", "sqlite:/etc/passwd", "sqlite:", "mysql:x", "sqlite:a/b.db"})
    EXPECT_FALSE(service.load(url)) << url;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ASSERT_TRUE(service.load("sqlite:x.db"));
  auto bad = service.execute("sqlite:x.db", "SELEC 1", json::array());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace ondrask::host
