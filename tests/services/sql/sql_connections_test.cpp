#include "services/sql/sql_connections.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <optional>

namespace corvane {
namespace {

using testing::TempDir;
using testing::write_file;

const char* kConnections = R"json({
  "serviceProviderConnections": {
    "b": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "connectionString",
          "parameterValues": {"connectionString": "@appsetting('sql_conn')"}},
    "A": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "ManagedServiceIdentity",
          "parameterValues": {"serverName": "@appsetting('srv')", "databaseName": "literal-db",
                              "connectionString": "@appsetting('ignored')"}},
    "a": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "connectionString",
          "parameterValues": {"connectionString": "Server=tcp:literal;"}},
    "upper": {"serviceProvider": {"id": "/serviceProviders/SQL"}},
    "slash": {"serviceProvider": {"id": "/serviceProviders/sql/"}},
    "empty": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "connectionString",
              "parameterValues": {"connectionString": "@appsetting('')"}},
    "none": {"serviceProvider": {"id": "/serviceProviders/sql"}},
    "blob": {"serviceProvider": {"id": "/serviceProviders/AzureBlob"}}
  }
})json";

TEST(SqlConnections, ResolvesReferencesSortsAndSkipsOtherProviders) {
  TempDir t;
  write_file(t / "logic_apps/connections.json", kConnections);
  write_file(t / "logic_apps/local.settings.json",
             R"json({"Values": {"sql_conn": "Server=h;Database=d", "srv": "sqlhost", "": "blank-key"}})json");
  auto got = resolve_sql_connections(t.path().string());
  std::vector<std::string> names;
  for (const auto& c : got) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "empty", "none"}));
  EXPECT_EQ(got[0].auth, SqlAuthKind::ManagedServiceIdentity);
  EXPECT_EQ(got[0].server_setting, "srv");
  EXPECT_EQ(got[0].server, "sqlhost");
  EXPECT_EQ(got[0].database_setting, std::nullopt);
  EXPECT_EQ(got[0].connection_string_setting, std::nullopt);
  EXPECT_EQ(got[1].connection_string_setting, std::nullopt) << "a literal is not copied";
  EXPECT_EQ(got[1].connection_string, "");
  EXPECT_EQ(got[2].connection_string_setting, "sql_conn");
  EXPECT_EQ(got[2].connection_string, "Server=h;Database=d");
  EXPECT_EQ(got[3].connection_string_setting, "");
  EXPECT_EQ(got[3].connection_string, "blank-key");
  EXPECT_EQ(got[4].auth, SqlAuthKind::Other);
  EXPECT_STREQ(sql_auth_label(got[4].auth), "?");
}

TEST(SqlConnections, WithoutAParameterSetTheValuesSayWhichAuthIsUsed) {
  TempDir t;
  write_file(t / "connections.json", R"json({"serviceProviderConnections": {
    "cs": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterValues": {"connectionString": "@appsetting('c')"}},
    "msi": {"serviceProvider": {"id": "/serviceProviders/sql"},
            "parameterValues": {"serverName": "@appsetting('s')", "databaseName": "@appsetting('d')"}},
    "user": {"serviceProvider": {"id": "/serviceProviders/sql"},
             "parameterValues": {"serverName": "@appsetting('s')", "userName": "u", "password": "p"}},
    "bare": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterValues": {}}
  }})json");
  write_file(t / "local.settings.json", R"json({"Values": {"c": "Server=h", "s": "sqlhost", "d": "orders"}})json");
  auto got = resolve_sql_connections(t.path().string());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "bare");
  EXPECT_EQ(got[0].auth, SqlAuthKind::Other);
  EXPECT_EQ(got[1].auth, SqlAuthKind::ConnectionString);
  EXPECT_EQ(got[1].connection_string, "Server=h");
  EXPECT_EQ(got[2].auth, SqlAuthKind::ManagedServiceIdentity);
  EXPECT_EQ(got[2].server, "sqlhost");
  EXPECT_EQ(got[2].database, "orders");
  // A user name and password are neither of the two kinds the card edits.
  EXPECT_EQ(got[3].auth, SqlAuthKind::Other);
}

TEST(SqlConnections, MissingOrOddSettings) {
  TempDir t;
  write_file(t / "connections.json", kConnections);
  auto without = resolve_sql_connections(t.path().string());
  ASSERT_EQ(without.size(), 5u);
  EXPECT_EQ(without[2].connection_string_setting, "sql_conn");
  EXPECT_EQ(without[2].connection_string, "");
  write_file(t / "local.settings.json", R"json({"Values": {"sql_conn": 5}})json");
  EXPECT_EQ(resolve_sql_connections(t.path().string())[2].connection_string, "");
  write_file(t / "connections.json", "{ not json");
  EXPECT_TRUE(resolve_sql_connections(t.path().string()).empty());
}

TEST(SqlConnections, WorkflowsMentioningAConnection) {
  TempDir t;
  write_file(t / "connections.json", R"json({"serviceProviderConnections": {
      "sql": {"serviceProvider": {"id": "/serviceProviders/sql"}}}})json");
  write_file(t / "Orders/workflow.json", R"json({"connectionName": "sql"})json");
  write_file(t / "Mysql/workflow.json", R"json({"note": "mysqlish"})json");
  write_file(t / "Blob/workflow.json", R"json({"connectionName": "blob"})json");
  write_file(t / "NoFile/other.json", "sql");
  EXPECT_EQ(list_sql_workflows(t.path().string()), (std::set<std::string>{"Mysql", "Orders"}));
}

TEST(SqlConnections, ServerHostOfAConnectionString) {
  EXPECT_EQ(parse_sql_server_host("Data Source=tcp:dbhost,1433;Initial Catalog=x"), "tcp:dbhost");
  EXPECT_EQ(parse_sql_server_host("Server= ;server=h2"), "h2");
  EXPECT_EQ(parse_sql_server_host("SERVER=h"), std::nullopt);
  EXPECT_EQ(parse_sql_server_host(""), std::nullopt);
  EXPECT_EQ(parse_sql_server_host(" Server=.\\SQLEXPRESS ; x=y"), ".\\SQLEXPRESS");
}

TEST(SqlConnections, ProbeHost) {
  auto empty = probe_sql_host("", 1433);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, "No host configured");

  std::optional<corvane::testing::Listener> listener(std::in_place, "127.0.0.1");
  std::uint16_t port = listener->port;
  auto open = probe_sql_host("127.0.0.1", port);
  EXPECT_TRUE(open.ok) << open.error.value_or("");
  EXPECT_TRUE(open.elapsed_ms.has_value());
  listener.reset();  // ends the listener and waits for it, so the port is closed

  auto refused = probe_sql_host("127.0.0.1", port);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Connection refused");
  EXPECT_FALSE(refused.elapsed_ms.has_value());

  auto dns = probe_sql_host("no-such-host.invalid", 1433);
  EXPECT_FALSE(dns.ok);
  EXPECT_TRUE(dns.error && dns.error->starts_with("DNS: ")) << dns.error.value_or("");
}

}  // namespace
}  // namespace corvane
