#include <algorithm>

#include <gtest/gtest.h>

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
  EXPECT_EQ(parsed[0]["blob"], json::array({0, 255}));
  EXPECT_EQ(parsed[0]["none"], nullptr);
  EXPECT_EQ(parsed[0]["k\"ey"], "first");
  EXPECT_EQ(parsed[1]["blob"], json::array());
  // Columns keep the statement's order.
  EXPECT_EQ(rows->substr(0, 9), R"([{"text":)");
  auto empty = service.select("sqlite:plain.db", "SELECT 1 AS one WHERE 0", json::array());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "[]");
}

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
