#include "services/sql/sql_log_feed.h"
#include "services/app/app_config.h"
#include "services/sql/sql_runner.h"
#include "tds_peer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

namespace corvane {
namespace {

using testing::TdsPeer;

Json rule(std::string match, Json reply, Json extra = Json::object()) {
  Json r = {{"match", std::move(match)}, {"reply", std::move(reply)}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}
Json error_reply(int number, std::string message) {
  return Json::array({{{"error", {{"number", number}, {"message", std::move(message)}, {"severity", 16}}}}});
}
Json rows_reply(Json columns, Json rows) {
  return {{"rows", {{"columns", std::move(columns)}, {"rows", std::move(rows)}}}};
}
Json column(std::string name, std::string type) { return {{"name", std::move(name)}, {"type", std::move(type)}}; }

// Collects the SQL Dev feed lines sent during one test.
class FeedLines {
 public:
  FeedLines() {
    static auto channel = rt::unbounded_channel<std::string>();
    static bool installed = install_sql_log_feed(channel.first);
    EXPECT_TRUE(installed);
    rx_ = &channel.second;
    drain();
  }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto line = rx_->try_recv()) out.push_back(*line);
    return out;
  }

 private:
  rt::Receiver<std::string>* rx_;
};

class SqlRunner : public ::testing::Test {
 protected:
  void use(const TdsPeer& peer) { override_local_sql_port(peer.port()); }
  void TearDown() override { override_local_sql_port(std::nullopt); }
  FeedLines feed_;
};

TEST_F(SqlRunner, ThreeBatchesWithProgressLines) {
  Json script = {
      {"password", std::string(kDefaultLocalSqlPassword)},
      {"rules",
       Json::array({rule("^INSERT", Json::array({{{"count", 2}}})),
                    rule("^select", Json::array({rows_reply(Json::array({column("n", "int"), column("s", "nvarchar")}),
                                                            Json::array({{1, "one"}, {2, nullptr}}))}))})}};
  TdsPeer peer(script);
  use(peer);
  std::string long_line = "CREATE TABLE dbo.T (" + std::string(100, 'x') + " INT)";
  auto r = run_sql_script_blocking(
      "shop", long_line + "\nGO\nINSERT INTO dbo.T VALUES (1), (2)\nGO\n\nselect n, s FROM dbo.T\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1 | one\n2 | NULL\n");
  EXPECT_EQ(feed_.drain(), (std::vector<std::string>{
                               "→ [shop]",
                               "  ▸ (L1) " + long_line.substr(0, 80),
                               "  ▸ (L3) INSERT INTO dbo.T VALUES (1), (2)",
                               "  ▸ (L6) select n, s FROM dbo.T",
                               "  ✓ 1 | one",
                           }));
  auto log = peer.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["database"], "shop");
  EXPECT_EQ(log[0]["password_ok"], true);
  EXPECT_NE(log[0]["encryption"], 1) << "the client must not ask for encryption";
  EXPECT_NE(log[0]["encryption"], 3);
  EXPECT_EQ(peer.batches(),
            (std::vector<std::string>{long_line, "INSERT INTO dbo.T VALUES (1), (2)", "select n, s FROM dbo.T"}));
}

TEST_F(SqlRunner, EmptyScriptAndInsertsOnly) {
  TdsPeer peer(Json{{"rules", Json::array({rule("INSERT", Json::array({{{"count", 1}}}))})}});
  use(peer);
  auto empty = run_sql_script_blocking("db", "");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "Command(s) completed successfully.");
  EXPECT_EQ(feed_.drain(), (std::vector<std::string>{"→ [db]", "  ✓ OK"}));
  auto inserts = run_sql_script_blocking("db", "INSERT t VALUES (1)\nGO\nINSERT t VALUES (2)");
  ASSERT_TRUE(inserts) << inserts.error();
  EXPECT_EQ(*inserts, "Command(s) completed successfully.");
}

TEST_F(SqlRunner, ErrorInSecondBatchStopsTheRun) {
  TdsPeer peer(Json{{"rules", Json::array({rule("^UPDATE", error_reply(208, "Invalid object name 'dbo.Missing'."))})}});
  use(peer);
  auto r =
      run_sql_script_blocking("db", "INSERT t VALUES (1)\nGO\n\nUPDATE dbo.Missing SET a = 1\nGO\nINSERT t VALUES (2)");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SQL error in batch starting at line 4: Invalid object name 'dbo.Missing'."))
      << r.error();
  EXPECT_NE(r.error().find("208"), std::string::npos);
  EXPECT_EQ(peer.batches().size(), 2u) << "the batch after the failing one never runs";
}

TEST_F(SqlRunner, ExistingObjectInSecondBatchIsSkipped) {
  TdsPeer peer(
      Json{{"rules", Json::array({rule("CREATE TABLE dbo.B",
                                       error_reply(2714, "There is already an object named 'B' in the database."))})}});
  use(peer);
  auto r = run_sql_script_blocking(
      "db", "CREATE TABLE dbo.A (x INT)\nGO\nCREATE TABLE dbo.B (x INT)\nGO\nCREATE TABLE dbo.C (x INT)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "(already exists — skipped)\n");
  auto lines = feed_.drain();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  ↷ already exists — skipped"), lines.end());
  EXPECT_EQ(peer.batches().size(), 3u);
}

TEST_F(SqlRunner, DigitsInTheMessageAreNotAnErrorNumber) {
  TdsPeer peer(
      Json{{"rules", Json::array({rule("INSERT", error_reply(245, "Conversion failed when converting the varchar "
                                                                  "value '2714' to data type int."))})}});
  use(peer);
  auto r = run_sql_script_blocking("db", "INSERT t VALUES ('2714')");
  ASSERT_FALSE(r) << "a message quoting 2714 is not an existing object";
  EXPECT_TRUE(r.error().starts_with("SQL error in batch starting at line 1: Conversion failed")) << r.error();
}

TEST_F(SqlRunner, OnlyTheErrorNumberOfACreateMeansAlreadyThere) {
  TdsPeer peer(
      Json{{"rules", Json::array({rule("THROW", error_reply(50000, "Order 42 already exists")),
                                  rule("^EXEC", error_reply(2714, "There is already an object named 'X'.")),
                                  rule("^CREATE VIEW", error_reply(2714, "There is already an object named 'V'."))})}});
  use(peer);
  struct Case {
    std::string script;
    bool skipped;
  } cases[] = {
      {"IF EXISTS (SELECT 1 FROM dbo.Orders WHERE Id = 42) THROW 50000, 'Order 42 already exists', 1", false},
      {"EXEC dbo.Recreate", false},
      {"CREATE VIEW dbo.V AS SELECT 1 AS x", true},
  };
  for (const auto& c : cases) {
    auto r = run_sql_script_blocking("db", c.script);
    if (c.skipped) {
      ASSERT_TRUE(r) << c.script << ": " << r.error();
      EXPECT_EQ(*r, "(already exists — skipped)\n") << c.script;
    } else {
      ASSERT_FALSE(r) << c.script << " must not read as an existing object";
      EXPECT_TRUE(r.error().starts_with("SQL error in batch starting at line 1: ")) << r.error();
    }
  }
}

TEST_F(SqlRunner, CreateSchemaSendsTheNamedSchema) {
  TdsPeer peer(Json{{"rules", Json::array()}});
  use(peer);
  auto r = run_sql_script_blocking("db", "CREATE SCHEMA sales;\nGO\nCREATE SCHEMA [my schema]\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(peer.batches(),
            (std::vector<std::string>{"IF SCHEMA_ID('sales') IS NULL EXEC('CREATE SCHEMA [sales]')",
                                      "IF SCHEMA_ID('my schema') IS NULL EXEC('CREATE SCHEMA [my schema]')"}));
}

TEST_F(SqlRunner, MissingSchemaIsCreatedAndTheBatchRunAgain) {
  Json script = {{"rules", Json::array({rule("^CREATE TABLE sales",
                                             error_reply(2760, "The specified schema name \"sales\" "
                                                               "either does not exist or you do not "
                                                               "have permission to use it."),
                                             {{"max", 1}})})}};
  TdsPeer peer(script);
  use(peer);
  auto r = run_sql_script_blocking("db", "CREATE TABLE sales.Orders (Id INT)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "(auto-created schema [sales], then OK)\n");
  EXPECT_EQ(peer.batches(), (std::vector<std::string>{"CREATE TABLE sales.Orders (Id INT)",
                                                      "IF SCHEMA_ID('sales') IS NULL EXEC('CREATE SCHEMA [sales]')",
                                                      "CREATE TABLE sales.Orders (Id INT)"}));
}

TEST_F(SqlRunner, CreateSchemaIsMadeRepeatable) {
  TdsPeer peer(Json{{"rules", Json::array()}});
  use(peer);
  auto r = run_sql_script_blocking("db", "CREATE SCHEMA sales AUTHORIZATION dbo\nGO\n"
                                         "create schema [hr] create table staff (id int)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(peer.batches(), (std::vector<std::string>{
                                "IF SCHEMA_ID('sales') IS NULL EXEC('CREATE SCHEMA [sales]')",
                                "IF SCHEMA_ID('hr') IS NULL EXEC('create schema [hr] create table staff (id int)')"}));
}

TEST_F(SqlRunner, AlterDatabaseRunsOnMasterConnection) {
  TdsPeer peer(Json{{"rules", Json::array()}});
  use(peer);
  auto r = run_sql_script_blocking("shop", "SELECT 1\nGO\n-- alter database is mentioned only here\nPRINT 'x'");
  ASSERT_TRUE(r) << r.error();
  auto log = peer.log();
  // main login, SELECT, master login, PRINT on the master connection
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2]["login"], "sa");
  EXPECT_EQ(log[2]["database"], "master");
  EXPECT_EQ(log[3]["database"], "master");
  EXPECT_EQ(log[3]["conn"], log[2]["conn"]);
  EXPECT_NE(log[3]["conn"], log[1]["conn"]);
}

TEST_F(SqlRunner, QueryRowsAndBatchRowsWithSeveralResultSets) {
  Json two_sets = Json::array(
      {rows_reply(Json::array({column("id", "int"), column("name", "varchar")}), Json::array({{1, "a"}, {2, "b"}})),
       rows_reply(Json::array({column("total", "bigint")}), Json::array({{Json(3)}}))});
  TdsPeer peer(Json{{"rules", Json::array({rule("FROM t", two_sets)})}});
  use(peer);
  auto query = run_sql_script_blocking("db", "SELECT * FROM t; SELECT COUNT(*) FROM t");
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(*query, "1 | a\n2 | b\n3\n");
  auto commented = run_sql_script_blocking("db", "-- report\nSELECT * FROM t; SELECT COUNT(*) FROM t");
  ASSERT_TRUE(commented) << commented.error();
  EXPECT_EQ(*commented, "1 | a\n2 | b\n3\n(3 row(s) affected)\n");
}

TEST_F(SqlRunner, ValueKindsOnTheWire) {
  Json columns = Json::array({column("i", "int"),
                              column("b", "bigint"),
                              column("s", "smallint"),
                              column("t", "tinyint"),
                              column("f", "float"),
                              column("r", "real"),
                              column("m", "money"),
                              column("bit", "bit"),
                              column("dt", "datetime"),
                              column("dt2", "datetime2"),
                              column("g", "uniqueidentifier"),
                              column("bin", "varbinary"),
                              column("e", "varbinary"),
                              column("d", "decimal"),
                              column("day", "date"),
                              column("dto", "datetimeoffset"),
                              column("n", "nvarchar"),
                              {{"name", "num"}, {"type", "numeric"}, {"precision", 20}, {"scale", 4}},
                              {{"name", "big"}, {"type", "decimal"}, {"precision", 38}, {"scale", 0}},
                              {{"name", "small"}, {"type", "decimal"}, {"precision", 5}, {"scale", 3}},
                              column("m4", "money")});
  Json row = {-5,
              9000000000,
              7,
              255,
              1e21,
              0.5,
              12.25,
              true,
              "2024-01-02T03:04:05",
              "2024-01-02T03:04:05.1234567",
              "6f9619ff-8b86-d011-b42d-00c04fc964ff",
              "00abff",
              "",
              "12.34",
              "2024-01-02",
              "2024-01-02T03:04:05.0000000",
              "Ærø",
              "-1234.5678",
              "12345678901234567890123456789012345678",
              "0.005",
              1234.5678};
  Json nulls = Json::array();
  for (std::size_t i = 0; i < columns.size(); ++i) nulls.push_back(nullptr);
  TdsPeer peer(
      Json{{"rules", Json::array({rule("SELECT", Json::array({rows_reply(columns, Json::array({row, nulls}))}))})}});
  use(peer);
  auto r = run_sql_script_blocking("db", "SELECT *");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r,
            "-5 | 9000000000 | 7 | 255 | 1000000000000000000000 | 0.5 | 12.25 | 1 | 2024-01-02T03:04:05.000 | "
            "2024-01-02T03:04:05.123 | 6f9619ff-8b86-d011-b42d-00c04fc964ff | 00abff |  | 12.34 | "
            "<unsupported type> | <unsupported type> | Ærø | -1234.5678 | 12345678901234567890123456789012345678 | "
            "0.005 | 1234.5678\n"
            "NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | "
            "NULL | NULL | NULL | NULL | NULL | NULL\n");
}

TEST_F(SqlRunner, EveryResultSetComesWithItsColumnNames) {
  Json two_sets =
      Json::array({rows_reply(Json::array({column("id", "int"),
                                           {{"name", "price"}, {"type", "decimal"}, {"precision", 10}, {"scale", 2}}}),
                              Json::array({{1, "9.99"}, {2, nullptr}})),
                   rows_reply(Json::array({column("", "bigint")}), Json::array({{Json(2)}}))});
  TdsPeer peer(
      Json{{"rules", Json::array({rule("FROM items", two_sets), rule("^UPDATE", Json::array({{{"count", 3}}}))})}});
  use(peer);
  auto r = run_sql_script_counted_blocking(
      "db", "UPDATE items SET x = 1\nGO\nSELECT id, price FROM items; SELECT COUNT(*) FROM items");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tables,
            (std::vector<SqlResultTable>{{{"id", "price"}, {{"1", "9.99"}, {"2", "NULL"}}}, {{""}, {{"2"}}}}));
  // The text keeps its form.
  EXPECT_EQ(r->text, "1 | 9.99\n2 | NULL\n2\n");
  EXPECT_EQ(r->rows, 3u);
}

TEST_F(SqlRunner, ConnectionAndLoginFailures) {
  {
    TdsPeer closed(Json{{"rules", Json::array()}});
    use(closed);
  }  // the responder is gone, so its port refuses connections
  auto down = run_sql_script_blocking("db", "SELECT 1");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with(fmt::format("Cannot connect to SQL Dev (localhost:{}): ", local_sql_port())))
      << down.error();

  TdsPeer peer(Json{{"password", "something else"}, {"rules", Json::array()}});
  use(peer);
  auto denied = run_sql_script_blocking("db", "SELECT 1");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().starts_with("SQL login failed: Login failed for user 'sa'.")) << denied.error();
}

TEST(SqlRunnerText, SchemaOfBatch) {
  EXPECT_EQ(schema_of_batch("INSERT INTO [sales].[Orders] VALUES (1)"), "sales");
  EXPECT_EQ(schema_of_batch("CREATE TABLE sales.Orders (Id INT)"), "sales");
  EXPECT_EQ(schema_of_batch("CREATE TABLE värld.Tabell (Id INT)"), "värld");
  EXPECT_EQ(schema_of_batch("SELECT 1"), std::nullopt);
  EXPECT_EQ(rewrite_create_schema("  CREATE SCHEMA [it's]"),
            "IF SCHEMA_ID('it''s') IS NULL EXEC('CREATE SCHEMA [it''s]')");
  EXPECT_EQ(rewrite_create_schema("CREATE  SCHEMA x"), "CREATE  SCHEMA x");
  EXPECT_EQ(rewrite_create_schema("SELECT 1"), "SELECT 1");
  struct Case {
    const char* text;
    const char* sent;
  } cases[] = {
      {"CREATE SCHEMA sales;", "IF SCHEMA_ID('sales') IS NULL EXEC('CREATE SCHEMA [sales]')"},
      {"CREATE SCHEMA sales ; ", "IF SCHEMA_ID('sales') IS NULL EXEC('CREATE SCHEMA [sales]')"},
      {"create schema [my schema]", "IF SCHEMA_ID('my schema') IS NULL EXEC('CREATE SCHEMA [my schema]')"},
      {"CREATE SCHEMA [a]]b] AUTHORIZATION dbo;", "IF SCHEMA_ID('a]b') IS NULL EXEC('CREATE SCHEMA [a]]b]')"},
      {"CREATE SCHEMA \"q s\" AUTHORIZATION [the owner]", "IF SCHEMA_ID('q s') IS NULL EXEC('CREATE SCHEMA [q s]')"},
      {"CREATE SCHEMA s CREATE TABLE t (x INT);",
       "IF SCHEMA_ID('s') IS NULL EXEC('CREATE SCHEMA s CREATE TABLE t (x INT)')"},
      {"CREATE SCHEMA [x] AUTHORIZATIONS", "IF SCHEMA_ID('x') IS NULL EXEC('CREATE SCHEMA [x] AUTHORIZATIONS')"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_create_schema(c.text), c.sent) << c.text;
}

}  // namespace
}  // namespace corvane
