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
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (json{{"a", "x'; --"}, {"b", nullptr}, {"n", 7}, {"ta", "text"}}));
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
