/*
 * Runs SQL and Cosmos scenario steps from their JSON form against local peers and compares the
 * outcome text. The SQL tests script a TdsPeer with pattern and reply rules, then point the runner
 * at its port through UseSql. The Cosmos test starts a Python peer and passes its URL and key in
 * the ScenarioContext. Steps of one test share a ScenarioRunState, which is where captured values
 * are read back, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/http.h"
#include "exec_support.h"
#include "platform/process.h"
#include "services/app/app_config.h"
#include "services/sql/sql_runner.h"
#include "services/sql/tds_peer.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::run_step;
using testing::shown;
using testing::TdsPeer;

Json rule(std::string match, Json reply) { return {{"match", std::move(match)}, {"reply", std::move(reply)}}; }
// Each entry of rows is itself an array with one value per column, in the order of columns: a
// one-column row holding Ada is ["Ada"].
Json rows_reply(Json columns, Json rows) {
  return {{"rows", {{"columns", std::move(columns)}, {"rows", std::move(rows)}}}};
}
Json col(std::string name, std::string type) { return {{"name", std::move(name)}, {"type", std::move(type)}}; }

// Ties the port override to a scope, since it is set through a free function and would otherwise
// carry over into later tests. The destructor clears the override rather than putting an earlier
// one back, so two of these must not be nested.
struct UseSql {
  explicit UseSql(const TdsPeer& peer) { override_local_sql_port(peer.port()); }
  ~UseSql() { override_local_sql_port(std::nullopt); }
};

TEST(SqlSteps, RunSqlCapturesAndWaitForSqlCountsTheRowsSent) {
  // The context below carries no SQL password, so the peer is told to expect the default one. The
  // rules tell the statements apart by how they begin.
  Json script = {
      {"password", std::string(kDefaultLocalSqlPassword)},
      {"rules", Json::array({
                    rule("^SELECT name", Json::array({rows_reply(Json::array({col("name", "nvarchar")}),
                                                                 Json::array({Json::array({"Ada"})}))})),
                    rule("^SELECT note",
                         Json::array({rows_reply(Json::array({col("note", "nvarchar")}),
                                                 Json::array({Json::array({""}), Json::array({"two\nlines"})}))})),
                    rule("^INSERT", Json::array({{{"count", 1}}})),
                })}};
  TdsPeer peer(script);
  // Declared after the peer, so it is destroyed first and the override is gone before the peer is.
  UseSql use(peer);
  ScenarioContext env;
  ScenarioRunState st;
  // A value is already there, so the first capture must replace it and not just add a missing key.
  st.variables["who"] = "earlier";
  auto run = [&](const std::string& json) { return shown(run_step(json, env, st)); };

  EXPECT_EQ(run(R"({"action":"run_sql","database":"app","sql":"SELECT name FROM people","capture":"who"})"), "ok: Ada");
  EXPECT_EQ(st.variables.at("who"), "Ada");
  // A statement without a result set captures the completion message instead. The raw string needs
  // the x delimiter because the SQL holds a closing parenthesis followed by a quote, which would
  // end a plain R"( literal.
  EXPECT_EQ(run(R"x({"action":"run_sql","database":"app","sql":"INSERT INTO t VALUES (1)","capture":"ins"})x"),
            "ok: Command(s) completed successfully.");
  EXPECT_EQ(st.variables.at("ins"), "Command(s) completed successfully.");
  // One blank value and one holding a line feed: two rows, whatever their text looks like.
  EXPECT_EQ(
      run(R"({"action":"wait_for_sql","database":"app","sql":"SELECT note FROM notes","min_rows":2,"timeout_ms":0})"),
      "ok: 2 row(s) (expected >= 2)");
  // A zero time-out still makes one check, and its count goes into the error: 2 rows against a
  // minimum of 3.
  EXPECT_EQ(
      run(R"({"action":"wait_for_sql","database":"app","sql":"SELECT note FROM notes","min_rows":3,"timeout_ms":0})"),
      "error: timed out after 0ms — 2 row(s) (expected >= 3)");
  // The INSERT reply has a count of 1 but no rows. The step counts rows received, not rows
  // affected, so it reports 0.
  EXPECT_EQ(
      run(R"x({"action":"wait_for_sql","database":"app","sql":"INSERT INTO t VALUES (1)","min_rows":0,"timeout_ms":0})x"),
      "ok: 0 row(s) (expected >= 0)");
}

TEST(SqlSteps, ErrorsFailAtOnce) {
  // The error rule covers statements that begin with SELECT. The truncate, drop and create steps
  // at the end are expected to succeed beside it.
  Json script = {
      {"password", std::string(kDefaultLocalSqlPassword)},
      {"rules",
       Json::array({rule(
           "^SELECT",
           Json::array(
               {{{"error", {{"number", 208}, {"message", "Invalid object name 'nope'."}, {"severity", 16}}}}}))})}};
  TdsPeer peer(script);
  UseSql use(peer);
  ScenarioContext env;
  ScenarioRunState st;
  // With a time-out of one hour, the test can finish only if the server's error ends the wait
  // instead of being retried.
  auto r = run_step(R"({"action":"wait_for_sql","database":"app","sql":"SELECT * FROM nope","timeout_ms":3600000})",
                    env, st);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Invalid object name 'nope'."), std::string::npos) << r.error();
  auto captured =
      run_step(R"({"action":"run_sql","database":"app","sql":"SELECT * FROM nope","capture":"c"})", env, st);
  EXPECT_FALSE(captured);
  // A failed statement must not leave a variable behind, not even an empty one.
  EXPECT_FALSE(st.variables.contains("c"));
  EXPECT_EQ(shown(run_step(R"({"action":"truncate_table","database":"app","schema":"dbo","table":"t"})", env, st)),
            "ok: truncated dbo.t");
  EXPECT_EQ(shown(run_step(R"({"action":"drop_table","database":"app","schema":"dbo","table":"t"})", env, st)),
            "ok: dropped dbo.t");
  EXPECT_EQ(shown(run_step(R"({"action":"drop_sql_database","name":"app"})", env, st)), "ok: dropped database 'app'");
  EXPECT_EQ(shown(run_step(R"({"action":"create_sql_database","name":"app"})", env, st)),
            "ok: ✅ Database [app] ready.");
}

// tests/peers/cosmos_signing_peer.py with `key` on a free port.
struct CosmosPeer {
  platform::Child child;
  std::uint16_t port = 0;
  explicit CosmosPeer(const std::string& key) {
    platform::Command c;
    c.program = "python3";
    c.args = {testing::peer("cosmos_signing_peer.py").string(), "--key", key, "--port", "0"};
    c.pipe_stderr = false;
    c.stdin_null = true;
    auto r = platform::spawn(c);
    if (!r) throw std::runtime_error(r.error());
    child = std::move(*r);
    // Reading up to the line feed blocks until the peer has announced its port, so no step runs
    // before that. One byte is read at a time, so nothing after the first line is consumed.
    auto out = child.take_stdout();
    std::string line;
    char ch;
    while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
    auto colon = line.rfind(':');
    port = static_cast<std::uint16_t>(std::stoi(colon == std::string::npos ? line : line.substr(colon + 1)));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST(CosmosSteps, CreateTwiceUpsertAndQueryWithCapture) {
  const std::string key = "dGVzdC1rZXktZm9yLWNvc21vcy1zdGVwcy0wMTIzNDU2Nzg5YWJjZGVmZ2hpams=";
  CosmosPeer peer(key);
  ScenarioContext env;
  env.cosmos_endpoint = peer.url();
  env.cosmos_key = key;
  ScenarioRunState st;
  auto run = [&](const std::string& json) { return shown(run_step(json, env, st)); };

  EXPECT_EQ(run(R"({"action":"create_cosmos_database","database":"d"})"), "ok: created database 'd'");
  EXPECT_EQ(run(R"({"action":"create_cosmos_database","database":"d"})"), "ok: database 'd' already existed");
  EXPECT_EQ(run(R"({"action":"create_cosmos_container","database":"d","container":"c"})"),
            "ok: created container 'c' (pk /id)");
  // A different partition key does not make it a different container: the name alone decides, and
  // the one created with /id stays.
  EXPECT_EQ(run(R"({"action":"create_cosmos_container","database":"d","container":"c","partition_key":"/pk"})"),
            "ok: container 'c' already existed");
  EXPECT_EQ(run(R"({"action":"upsert_cosmos_document","database":"d","container":"c","document":{"id":"1","pk":"a"}})"),
            "ok: upserted document into 'd/c'");
  // Same id as before with another pk value. The container is partitioned by /id, so this replaces
  // the first document, and the query below finds one document with pk "b".
  EXPECT_EQ(run(R"({"action":"upsert_cosmos_document","database":"d","container":"c","document":{"id":"1","pk":"b"}})"),
            "ok: upserted document into 'd/c'");
  EXPECT_EQ(
      run(R"({"action":"run_cosmos_query","database":"d","container":"c","query":"SELECT * FROM c","capture":"docs"})"),
      "ok: query returned 1 document(s)");
  // The capture holds the whole response body, so the documents sit under "Documents" and not at
  // the top level.
  auto captured = parse_json(st.variables.at("docs"));
  ASSERT_TRUE(captured);
  EXPECT_EQ((*captured)["Documents"][0]["pk"], "b");

  // The lambda holds env by reference, so the next step signs with this key while the peer still
  // checks against the first one.
  env.cosmos_key = "d3Jvbmcta2V5LXdyb25nLWtleS13cm9uZy1rZXktd3Jvbmcta2V5LXdyb25nLWs=";
  auto refused = run(R"({"action":"create_cosmos_database","database":"e"})");
  EXPECT_TRUE(refused.starts_with("error: HTTP 401")) << refused;
}

}  // namespace
}  // namespace corvane
