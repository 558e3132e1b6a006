#include "services/project/local_defaults.h"

#include <gtest/gtest.h>

#include "projfiles_support.h"
#include "services/app/app_config.h"
#include "services/project/run_readiness.h"

namespace corvane {
namespace {

using testing::IsolatedConfig;

const std::string kSqlMaster =
    "Server=localhost,1433;Database=master;User Id=sa;Password=TideMark_Harvester7!;Encrypt=false;"
    "TrustServerCertificate=true;";
// The Cosmos DB connection of a machine whose settings name no key of their own.
const std::string kCosmosDefault =
    "AccountEndpoint=http://localhost:8081;AccountKey=" + std::string(kCosmosEmulatorKey) + ";";

TEST(LocalDefaults, ServiceValuesHaveTheirFixedLengths) {
  EXPECT_EQ(kStorageDevConnection.size(), 26u);
  EXPECT_EQ(kLocalBlobEndpoint.size(), 39u);
  EXPECT_EQ(kSbEmulatorConnectionString.size(), 128u);
  EXPECT_EQ(kCosmosEmulatorKey.size(), 88u);
  EXPECT_EQ(kDefaultLocalSqlPassword.size(), 20u);
}

TEST(LocalDefaults, RulesInOrder) {
  IsolatedConfig config;
  const std::string placeholder(kPlainPlaceholder);
  const std::string sql_placeholder(kSqlPlaceholderConnection);
  const std::string api_host(kManagedApiPlaceholderHost);
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"AzureWebJobsStorage", "UseDevelopmentStorage=true"},
      {"azurewebjobsstorage", ""},
      {"WORKFLOWS_LOCATION_NAME", "switzerlandnorth"},
      {"FUNCTIONS_WORKER_RUNTIME", "node"},
      {"AzureBlob_connectionString", "UseDevelopmentStorage=true"},
      {"OrbenxBlob_connectionString", "UseDevelopmentStorage=true"},
      {"TallmarkBlob_blobStorageEndpoint", "http://127.0.0.1:10000/devstoreaccount1"},
      {"serviceBus_connectionString", std::string(kSbEmulatorConnectionString)},
      {"MyQueue_SERVICE_BUS_connection", std::string(kSbEmulatorConnectionString)},
      {"Orders_Sql_connectionString", kSqlMaster},
      {"Cosmos_connectionUrl", kCosmosDefault},
      {"orders_cosmos_endpoint", "http://localhost:8081"},
      {"CosmosUrl", "http://localhost:8081"},
      {"azureFunction_Orders_triggerUrl", "http://localhost:7072/api/Orders"},
      {"azureFunction_triggerUrl", "http://localhost:7072/api/azureFunction_triggerUrl"},
      {"azureFunction_Orders_appKey", placeholder},
      {"azureFunction_Orders_other", ""},
      {"Billing_Functions_BaseUrl", "http://localhost:7072"},
      {"Functions_BaseUrl", "http://localhost:7072"},
      {"Billing_Functions_Key", placeholder},
      {"Functions_Key", placeholder},
      {"teams:groupId", "local-teams-group"},
      {"teams:channel:abc:def", "local-channel-abc-def"},
      {"teams:channel:teams:channel:x", "local-channel-x"},
      {"Sharepoint_connectionUrl", "https://" + api_host + "/apim/sharepointonline/sharepoint-local/"},
      {"LogAnalytics_connectionUrl",
       "https://" + api_host + "/apim/azureloganalyticsdatacollector/loganalytics-local/"},
      {"MyCrm_connectionUrl", "https://" + api_host + "/apim/mycrm/mycrm-local/"},
      {"MyCrm_Url_connectionUrl", "https://" + api_host + "/apim/mycrm/mycrm-local/"},
      {"Erp_connectionString", sql_placeholder},
      {"Connection", sql_placeholder},
      {"Erp_apiKey", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_default_for_setting(c.name), c.expected) << c.name;
}

TEST(LocalDefaults, UpperCaseIsUnicode) {
  IsolatedConfig config;
  // U+017F (long s) upper-cases to S, so the name reads as a SQL connection.
  EXPECT_EQ(local_default_for_setting("\xC5\xBFql_connection"), kSqlMaster);
}

TEST(LocalDefaults, SqlConnectionUsesTheDatabaseSibling) {
  IsolatedConfig config;
  auto settings = [](Json v) { return Json{{"Values", std::move(v)}}; };
  const std::string orders =
      "Server=localhost,1433;Database=orders;User Id=sa;Password=TideMark_Harvester7!;Encrypt=false;"
      "TrustServerCertificate=true;";
  struct Case {
    Json doc;
    std::string expected;
  };
  const Case cases[] = {
      {settings({{"Orders_Sql_databaseName", "  orders\t"}}), orders},
      {settings({{"Orders_Sql_databaseName", "   "}}), kSqlMaster},
      {settings({{"Orders_Sql_databaseName", 7}}), kSqlMaster},
      {settings(Json::object()), kSqlMaster},
      {Json(nullptr), kSqlMaster},
  };
  for (const auto& c : cases)
    EXPECT_EQ(local_sql_connection_for("Orders_Sql_connectionString", c.doc), c.expected) << c.doc;
  EXPECT_EQ(sql_database_name_for("_connectionString", settings({{"_databaseName", "db"}})), "db");
  EXPECT_EQ(sql_database_name_for("Orders_Sql_connection", settings({{"Orders_Sql_databaseName", "db"}})),
            std::nullopt);
  // Not a SQL name: the sibling is not asked.
  EXPECT_EQ(local_sql_connection_for("Erp_connectionString", settings({{"Erp_databaseName", "db"}})),
            kSqlPlaceholderConnection);
}

TEST(LocalDefaults, SqlPasswordComesFromTheProgramSetting) {
  IsolatedConfig config;
  AppConfig cfg;
  cfg.local_sql_password = "Other_Pass1!";
  save_app_config(cfg);
  EXPECT_EQ(local_default_for_setting("App_SQL_CONNECTION"),
            "Server=localhost,1433;Database=master;User Id=sa;Password=Other_Pass1!;Encrypt=false;"
            "TrustServerCertificate=true;");
  // Absent from config.json: the default; the key is not written for it.
  save_app_config(AppConfig{});
  EXPECT_EQ(local_default_for_setting("App_SQL_CONNECTION"), kSqlMaster);
  EXPECT_EQ(serialize_app_config(AppConfig{}).find("local_sql_password"), std::string::npos);
  EXPECT_EQ(
      parse_app_config(R"~({"recent_dirs":[],"workspace_links":{},"local_sql_password":"x"})~")->local_sql_password,
      "x");
}

TEST(LocalDefaults, CosmosKeyComesFromTheProgramSettingWithTheEmulatorKeyAsDefault) {
  IsolatedConfig config;
  // No settings file, a file without the key, a blank key: the emulator's well-known key.
  EXPECT_EQ(current_cosmos_emulator_key(), kCosmosEmulatorKey);
  save_app_config(AppConfig{});
  EXPECT_EQ(cosmos_emulator_connection(), kCosmosDefault);
  AppConfig blank;
  blank.cosmos_emulator_key = "  ";
  save_app_config(blank);
  EXPECT_EQ(current_cosmos_emulator_key(), kCosmosEmulatorKey);

  AppConfig cfg;
  cfg.cosmos_emulator_key = " b3RoZXIga2V5 ";
  save_app_config(cfg);
  EXPECT_EQ(current_cosmos_emulator_key(), "b3RoZXIga2V5");
  const std::string other = "AccountEndpoint=http://localhost:8081;AccountKey=b3RoZXIga2V5;";
  EXPECT_EQ(cosmos_emulator_connection(), other);
  // Both places that fill a Cosmos connection for a local run use it.
  EXPECT_EQ(local_default_for_setting("Orders_COSMOS_CONNECTION"), other);
  EXPECT_EQ(
      local_value_for_cloud("Docs", "AccountEndpoint=https://x.documents.azure.com:443/;AccountKey=a;", Json::object()),
      other);

  EXPECT_EQ(serialize_app_config(AppConfig{}).find("cosmos_emulator_key"), std::string::npos);
  EXPECT_EQ(
      parse_app_config(R"~({"recent_dirs":[],"workspace_links":{},"cosmos_emulator_key":"k"})~")->cosmos_emulator_key,
      "k");
  EXPECT_FALSE(parse_app_config(R"~({"recent_dirs":[],"workspace_links":{},"cosmos_emulator_key":5})~"));
  EXPECT_EQ(parse_app_config(serialize_app_config(cfg)), cfg);
}

}  // namespace
}  // namespace corvane
