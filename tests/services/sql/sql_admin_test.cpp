#include "services/sql/sql_admin.h"
#include "services/sql/sql_runner.h"
#include "tds_peer.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::TdsPeer;

Json col(std::string name, std::string type) { return {{"name", std::move(name)}, {"type", std::move(type)}}; }
Json rows_rule(std::string match, Json columns, Json rows, Json extra = Json::object()) {
  Json r = {{"match", std::move(match)},
            {"reply", Json::array({{{"rows", {{"columns", std::move(columns)}, {"rows", std::move(rows)}}}}})}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

class SqlAdmin : public ::testing::Test {
 protected:
  void use(const TdsPeer& peer) { override_local_sql_port(peer.port()); }
  void TearDown() override { override_local_sql_port(std::nullopt); }
};

TEST_F(SqlAdmin, StatementsQuoteAwkwardNames) {
  TdsPeer peer(Json{{"rules", Json::array()}});
  use(peer);
  auto created = create_database_blocking("a]b'c");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, "✅ Database [a]b'c] ready.");
  ASSERT_TRUE(drop_database_blocking("a]b'c"));
  ASSERT_TRUE(truncate_table_blocking("shop", "s]", "t'"));
  ASSERT_TRUE(drop_table_blocking("shop", "dbo", "x]y"));
  EXPECT_EQ(peer.batches(),
            (std::vector<std::string>{
                "IF DB_ID(N'a]b''c') IS NULL CREATE DATABASE [a]]b'c]",
                "ALTER DATABASE [a]]b'c] SET SINGLE_USER WITH ROLLBACK IMMEDIATE;\nDROP DATABASE [a]]b'c];",
                "TRUNCATE TABLE [s]]].[t']",
                "DROP TABLE [dbo].[x]]y]",
            }));
  // The drop ran on a master connection of its own, opened after the runner's own one.
  auto log = peer.log();
  std::vector<Json> logins;
  for (const auto& e : log)
    if (e.contains("login")) logins.push_back(e);
  ASSERT_EQ(logins.size(), 5u);
  EXPECT_EQ(logins[1]["database"], "master");
  EXPECT_EQ(logins[2]["database"], "master");
  EXPECT_EQ(logins[3]["database"], "shop");
}

TEST_F(SqlAdmin, StatementErrorsComeFromTheRunner) {
  TdsPeer peer(
      Json{{"rules",
            Json::array(
                {{{"match", "^DROP TABLE"},
                  {"reply",
                   Json::array({{{"error",
                                  {{"number", 3701},
                                   {"message", "Cannot drop the table 'dbo.t', because it does not exist."}}}}})}}})}});
  use(peer);
  auto r = drop_table_blocking("shop", "dbo", "t");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SQL error in batch starting at line 1: Cannot drop the table")) << r.error();
}

TEST_F(SqlAdmin, TreeListsDatabasesAndTables) {
  Json script = {
      {"rules",
       Json::array(
           {rows_rule("FROM sys.databases", Json::array({col("name", "nvarchar")}),
                      Json::array({{"alpha"}, {nullptr}, {"broken"}, {"zeta"}})),
            {{"match", "FROM sys.tables"},
             {"database", "broken"},
             {"reply", Json::array({{{"error", {{"number", 942}, {"message", "Database 'broken' is offline."}}}}})}},
            rows_rule(
                "FROM sys.tables", Json::array({col("s", "nvarchar"), col("t", "nvarchar"), col("rows", "bigint")}),
                Json::array({{"dbo", "Empty", 0}, {"dbo", "Odd", -4}, {nullptr, "X", 1}, {"sales", "Orders", 12}}),
                {{"database", "alpha"}})})}};
  TdsPeer peer(script);
  use(peer);
  auto tree = load_sql_tree_blocking();
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0], (SqlDatabaseEntry{"alpha", {{"dbo", "Empty", 0}, {"dbo", "Odd", 0}, {"sales", "Orders", 12}}}));
  EXPECT_EQ(tree[1], (SqlDatabaseEntry{"broken", {}}));
  EXPECT_EQ(tree[2], (SqlDatabaseEntry{"zeta", {}}));
  auto broken = list_sql_tables_blocking("broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Database 'broken' is offline.")) << broken.error();
}

// An answer without the count column (a server or stub of another shape) is an error,
// not a list of empty tables.
TEST_F(SqlAdmin, TableListWithoutItsCountColumnFails) {
  Json script = {
      {"rules", Json::array({rows_rule("FROM sys.tables", Json::array({col("s", "nvarchar"), col("t", "nvarchar")}),
                                       Json::array({{"dbo", "Orders"}}))})}};
  TdsPeer peer(script);
  use(peer);
  auto tables = list_sql_tables_blocking("shop");
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error(), "The table list came back without its row counts (2 column(s) in a row).");
}

TEST_F(SqlAdmin, ServerDown) {
  {
    TdsPeer gone(Json{{"rules", Json::array()}});
    use(gone);
  }
  EXPECT_TRUE(load_sql_tree_blocking().empty());
  auto dbs = list_sql_databases_blocking();
  ASSERT_FALSE(dbs);
  EXPECT_TRUE(dbs.error().starts_with("Cannot connect: ")) << dbs.error();
  auto created = create_database_blocking("x");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with("Cannot connect to SQL Dev (localhost:")) << created.error();
}

TEST_F(SqlAdmin, AsyncFormsRunOnTheBlockingPool) {
  TdsPeer peer(Json{{"rules", Json::array()}});
  use(peer);
  boost::asio::io_context io;
  std::optional<std::expected<std::string, std::string>> got;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { got = co_await create_database("demo"); }, boost::asio::detached);
  io.run();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "✅ Database [demo] ready.");
}

}  // namespace
}  // namespace corvane
