#include "services/project/run_readiness.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "services/app/app_config.h"
#include "services/project/local_defaults.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace corvane {
void PrintTo(const DefaultFill& f, std::ostream* os) { *os << f.connection << "/" << f.setting << "=" << f.value; }
void PrintTo(const CloudRedirect& r, std::ostream* os) {
  *os << r.setting << ": " << r.cloud_value << " -> " << r.local_value;
}
void PrintTo(const ManualSetting& m, std::ostream* os) { *os << m.connection << "/" << m.setting; }
}  // namespace corvane

namespace {

constexpr const char* kSqlCloud =
    "Server=tcp:orders-prod.database.windows.net,1433;Initial Catalog=orders;User ID=app;Password=Pr0d!Secret;";

Json settings_doc(const Json& values) { return Json{{"IsEncrypted", false}, {"Values", values}}; }

Json connection(const Json& params) {
  return Json{{"parameterValues", params}, {"serviceProvider", {{"id", "/serviceProviders/x"}}}};
}

ReadinessReport empty_report(const std::string& workflow) {
  ReadinessReport r;
  r.workflow = workflow;
  return r;
}

std::string ref(const std::string& name) { return "@appsetting('" + name + "')"; }

// A workflow whose actions name each connection in `names` as the built-in connectors do.
std::string workflow_using(const std::vector<std::string>& names) {
  Json actions = Json::object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    actions["step" + std::to_string(i)] = {
        {"type", "ServiceProvider"},
        {"inputs", {{"serviceProviderConfiguration", {{"connectionName", names[i]}, {"operationId", "op"}}}}}};
  }
  return Json{{"definition", {{"actions", actions}, {"triggers", Json::object()}}}, {"kind", "Stateful"}}.dump(2);
}

class Readiness : public ::testing::Test {
 protected:
  TempDir t;
  void connections(const Json& spc, const Json& extra = Json::object()) {
    Json doc = extra;
    doc["serviceProviderConnections"] = spc;
    write_file(t / "connections.json", doc.dump(2));
  }
  void settings(const Json& values) { write_file(t / "local.settings.json", settings_doc(values).dump(2)); }
  void workflow(const std::string& text, const std::string& name = "wf") {
    write_file(t / name / "workflow.json", text);
  }
  ReadinessReport check(const std::string& name = "wf") { return check_run_readiness(t.path(), name); }
};

}  // namespace

TEST(PointsAtCloud, Cases) {
  struct Case {
    const char* value;
    bool cloud;
  } cases[] = {
      {kSqlCloud, true},
      {"AccountEndpoint=https://acct.documents.azure.com:443/;AccountKey=abc==;", true},
      {"Endpoint=sb://bus.servicebus.windows.net/;SharedAccessKeyName=x;SharedAccessKey=y", true},
      // Azure's storage connection strings write the domain as an item of their own.
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=k;EndpointSuffix=core.windows.net", true},
      {"AccountName=devstoreaccount1;BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1", false},
      {"https://acct.blob.core.windows.net/", true},
      {"https://kv.vault.azure.net/", true},
      {"https://func-app.azurewebsites.net/api/x", true},
      {"HTTPS://ACCT.BLOB.CORE.WINDOWS.NET/", true},
      {"https://api.partner.example/v1", true},
      {"https://7606763fdc09952f.10.common.logic-uksouth.azure-apihub.net/apim/outlook/79a0/", false},
      {"http://api.partner.example/v1", false},
      {"https://localhost:5001/x", false},
      {"https://127.0.0.1/x", false},
      {"https://placeholder.example/", false},
      {"UseDevelopmentStorage=true", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(points_at_cloud(c.value), c.cloud) << c.value;
}

TEST(LocalValueForCloud, Replacements) {
  const Json s = settings_doc({{"OrdersSql_databaseName", " OrdersDb "}, {"Other_databaseName", ""}});
  EXPECT_EQ(local_value_for_cloud("OrdersSql_connectionString", kSqlCloud, s), local_sql_connection("OrdersDb"));
  EXPECT_TRUE(local_value_for_cloud("OrdersSql_connectionString", kSqlCloud, s)
                  .starts_with("Server=localhost,1433;Database=OrdersDb;User Id=sa;Password="));
  EXPECT_EQ(local_value_for_cloud("Other_connectionString", kSqlCloud, s), local_sql_connection("master"));
  EXPECT_EQ(local_value_for_cloud("OrdersSql_connectionString", kSqlCloud, nullptr), local_sql_connection("master"));
  EXPECT_EQ(local_value_for_cloud("c", "AccountEndpoint=https://a.DOCUMENTS.azure.com/", s),
            cosmos_emulator_connection());
  // Service Bus is tested before Storage.
  EXPECT_EQ(local_value_for_cloud("c", "sb://b.servicebus.windows.net;x=https://a.blob.core.windows.net", s),
            kSbEmulatorConnectionString);
  EXPECT_EQ(local_value_for_cloud("c", "https://a.queue.core.windows.net", s), kStorageDevConnection);
  EXPECT_EQ(local_value_for_cloud("c", "AccountName=a;AccountKey=k;EndpointSuffix=core.windows.net", s),
            kStorageDevConnection);
  EXPECT_EQ(local_value_for_cloud("c", "https://kv.vault.azure.net/", s), "http://127.0.0.1:7079/");
  EXPECT_EQ(local_value_for_cloud("c", "https://api.partner.example/", s), "http://127.0.0.1:7079/");
}

TEST(LocalValueForCloud, TheMockBaseKeepsTheAddressPath) {
  const Json s = nullptr;
  const std::pair<const char*, const char*> cases[] = {
      {"https://catalog.example.com/api/v2", "http://127.0.0.1:7079/api/v2"},
      {"https://catalog.example.com:8443/api/v2/", "http://127.0.0.1:7079/api/v2/"},
      {"HTTPS://Catalog.Example.com/Api", "http://127.0.0.1:7079/Api"},
      {"https://fn.azurewebsites.net/api/run?code=c0de", "http://127.0.0.1:7079/api/run?code=c0de"},
      {"https://catalog.example.com?x=1", "http://127.0.0.1:7079?x=1"},
      {"https://catalog.example.com", "http://127.0.0.1:7079"},
      // Not an address: nothing to keep.
      {"name.vault.azure.net/secrets", "http://127.0.0.1:7079"},
      {"ftp://x.azurewebsites.net/a", "http://127.0.0.1:7079"},
  };
  for (const auto& [cloud, local] : cases) EXPECT_EQ(local_value_for_cloud("c", cloud, s), local) << cloud;
}

TEST_F(Readiness, DeclaredAndLocalIsReady) {
  connections({{"sb", connection({{"connectionString", ref("serviceBus_connectionString")}})}});
  settings({{"serviceBus_connectionString", std::string(kSbEmulatorConnectionString)}});
  workflow(workflow_using({"sb"}));
  const auto report = check();
  EXPECT_TRUE(report.ready());
  EXPECT_EQ(report, empty_report("wf"));
}

TEST_F(Readiness, CloudSqlWithDatabaseSiblingProposesLocalSql) {
  connections({{"sql", connection({{"connectionString", ref("OrdersSql_connectionString")}})}});
  settings({{"OrdersSql_connectionString", kSqlCloud}, {"OrdersSql_databaseName", "OrdersDb"}});
  workflow(workflow_using({"sql"}));
  const auto report = check();
  ASSERT_EQ(report.cloud_redirects.size(), 1u);
  EXPECT_EQ(report.cloud_redirects[0],
            (CloudRedirect{"OrdersSql_connectionString", kSqlCloud, local_sql_connection("OrdersDb")}));
  EXPECT_TRUE(report.fill_defaults.empty());
  EXPECT_TRUE(report.manual_settings.empty());
  EXPECT_TRUE(report.missing_connections.empty());
  EXPECT_FALSE(report.ready());
}

TEST_F(Readiness, EmptySettingsFilledOrLeftToTheDeveloper) {
  connections({{"sql", connection({{"connectionString", ref("OrdersSql_connectionString")}})},
               {"vault", connection({{"VaultUri", ref("vaultUri")}})},
               {"unused", connection({{"connectionString", ref("nobody")}})}});
  settings({{"OrdersSql_connectionString", ""}, {"OrdersSql_databaseName", "OrdersDb"}});
  workflow(workflow_using({"vault", "sql"}));
  const auto report = check();
  EXPECT_EQ(report.fill_defaults,
            (std::vector<DefaultFill>{{"sql", "OrdersSql_connectionString", local_sql_connection("OrdersDb")}}));
  EXPECT_EQ(report.manual_settings, (std::vector<ManualSetting>{{"vault", "vaultUri"}}));
  EXPECT_TRUE(report.cloud_redirects.empty());
}

TEST_F(Readiness, RedirectsOncePerSettingAndSorted) {
  connections({{"a", connection({{"connectionString", ref("Shared")}, {"x", ref("Partner_Url")}})},
               {"b", connection({{"fullyQualifiedNamespace", ref("Shared")}})}});
  settings({{"Shared", "Endpoint=sb://bus.servicebus.windows.net/"},
            {"Partner_Url", "https://api.partner.example"},
            {"Plain_Url", "http://api.partner.example"}});
  workflow(workflow_using({"b", "a"}));
  const auto report = check();
  EXPECT_EQ(report.cloud_redirects,
            (std::vector<CloudRedirect>{
                {"Partner_Url", "https://api.partner.example", "http://127.0.0.1:7079"},
                {"Shared", "Endpoint=sb://bus.servicebus.windows.net/", std::string(kSbEmulatorConnectionString)}}));
}

TEST_F(Readiness, MissingConnections) {
  connections({{"sb", connection({})}}, {{"managedApiConnections", {{"office", Json::object()}}},
                                         {"functionConnections", {{"fn", Json::object()}}}});
  settings(Json::object());
  workflow(workflow_using({"zeta", "office", "fn", "sb", "alpha", "zeta", "Beta"}));
  EXPECT_EQ(check().missing_connections, (std::vector<std::string>{"Beta", "alpha", "zeta"}));

  fs::remove(t / "connections.json");
  const auto report = check();
  EXPECT_EQ(report.missing_connections, (std::vector<std::string>{"Beta", "alpha", "fn", "office", "sb", "zeta"}));
  EXPECT_TRUE(report.fill_defaults.empty());
  EXPECT_TRUE(report.manual_settings.empty());
}

TEST_F(Readiness, InvalidWorkflowJsonStillReadAsText) {
  connections({{"sql", connection({{"connectionString", ref("OrdersSql_connectionString")}})}});
  settings({{"OrdersSql_connectionString", kSqlCloud}});
  workflow(std::string("{ \"connectionName\": \"sql\", \"x\": \"connectionName\": \"ghost\" ,,, "));
  const auto report = check();
  EXPECT_EQ(report.missing_connections, std::vector<std::string>{"ghost"});
  ASSERT_EQ(report.cloud_redirects.size(), 1u);
  EXPECT_EQ(report.cloud_redirects[0].local_value, local_sql_connection("master"));
  EXPECT_TRUE(report.fill_defaults.empty());
  EXPECT_TRUE(report.manual_settings.empty());
}

TEST_F(Readiness, NoWorkflowFileGivesAnEmptyReport) {
  connections({{"sql", connection({{"connectionString", ref("S")}})}});
  settings({{"S", kSqlCloud}});
  EXPECT_EQ(check("absent"), empty_report("absent"));
  workflow("", "empty");
  EXPECT_EQ(check("empty"), empty_report("empty"));
}

TEST_F(Readiness, NameOutsideTheProjectReadsNothing) {
  fs::create_directories(t / "project");
  write_file(t / "outside/workflow.json", workflow_using({"ghost"}));
  EXPECT_EQ(check_run_readiness(t / "project", "../outside"), empty_report("../outside"));
  EXPECT_EQ(check_run_readiness(t / "project", ".."), empty_report(".."));
}

TEST_F(Readiness, WithoutSettingsEveryReferencedSettingIsEmpty) {
  connections({{"sql", connection({{"connectionString", ref("OrdersSql_connectionString")}})},
               {"thing", connection({{"topicEndpoint", ref("Thing_Endpoint")}})}});
  workflow(workflow_using({"sql", "thing"}));
  const auto report = check();
  EXPECT_EQ(report.fill_defaults,
            (std::vector<DefaultFill>{{"sql", "OrdersSql_connectionString", local_sql_connection("master")}}));
  EXPECT_EQ(report.manual_settings, (std::vector<ManualSetting>{{"thing", "Thing_Endpoint"}}));
  EXPECT_TRUE(report.cloud_redirects.empty());
}

TEST(RedactSecrets, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=abc+/==;EndpointSuffix=core.windows.net",
       "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=***;EndpointSuffix=core.windows.net"},
      {"Endpoint=sb://b.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=k3y=",
       "Endpoint=sb://b.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=***"},
      {"Server=tcp:x;User ID=app;password = Pr0d!;Encrypt=true",
       "Server=tcp:x;User ID=app;password = ***;Encrypt=true"},
      {"Server=x;Password=\"a;b\";Encrypt=true", "Server=x;Password=***;Encrypt=true"},
      {"https://a.blob.core.windows.net/c?sv=2022&sig=AbC%2Bd&se=2030",
       "https://a.blob.core.windows.net/c?sv=2022&sig=***&se=2030"},
      {"https://x/?SIG=abc", "https://x/?SIG=***"},
      {"https://f.azurewebsites.net/api/orders?code=K3y%3D&name=a",
       "https://f.azurewebsites.net/api/orders?code=***&name=a"},
      {"zipcode=8000;Code=abc", "zipcode=8000;Code=***"},
      {"Password=", "Password="},
      {"MyPassword=kept;signature=kept;UseDevelopmentStorage=true",
       "MyPassword=kept;signature=kept;UseDevelopmentStorage=true"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST_F(Readiness, RedactedReportForDisplayKeepsTheFullOne) {
  connections({{"sql", connection({{"connectionString", ref("OrdersSql_connectionString")}})}});
  settings({{"OrdersSql_connectionString", kSqlCloud}});
  workflow(workflow_using({"sql"}));
  const auto report = check();
  const auto shown = report.redacted();
  ASSERT_EQ(shown.cloud_redirects.size(), 1u);
  EXPECT_EQ(report.cloud_redirects[0].cloud_value, kSqlCloud);
  EXPECT_EQ(shown.cloud_redirects[0].cloud_value,
            "Server=tcp:orders-prod.database.windows.net,1433;Initial Catalog=orders;User ID=app;Password=***;");
  EXPECT_EQ(shown.cloud_redirects[0].local_value.find(current_local_sql_password()), std::string::npos);
  EXPECT_NE(shown.cloud_redirects[0].local_value.find("Password=***;"), std::string::npos);
}

// The real sample project: its built-in connectors are declared and hold non-cloud
// stand-ins, so only values put there by the test make it not ready.
TEST(ReadinessCorpus, SampleProject) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  TempDir t;
  fs::copy(corvane::testing::corpus("logicappunit-samples"), t.path(), fs::copy_options::recursive);
  for (const char* wf : {"built-in-connector-workflow", "invoke-workflow", "stateless-workflow",
                         "managed-api-connector-workflow", "http-workflow"}) {
    EXPECT_TRUE(check_run_readiness(t.path(), wf).ready()) << wf;
  }

  Json doc = Json::parse(read_file(t / "local.settings.json"));
  doc["Values"]["Sql_ConnectionString"] = kSqlCloud;
  doc["Values"]["ServiceBus_ConnectionString"] = "";
  write_file(t / "local.settings.json", doc.dump(2));
  const auto report = check_run_readiness(t.path(), "built-in-connector-workflow");
  EXPECT_EQ(report.cloud_redirects,
            (std::vector<CloudRedirect>{{"Sql_ConnectionString", kSqlCloud, local_sql_connection("master")}}));
  EXPECT_EQ(report.fill_defaults,
            (std::vector<DefaultFill>{{"serviceBus", "ServiceBus_ConnectionString",
                                       local_sql_connection_for("ServiceBus_ConnectionString", doc)}}));
  EXPECT_TRUE(report.missing_connections.empty());
}
