// The settings editor's rules on names and values, the scan for referenced but missing
// app settings, and Save's merge into the file on disk.
#include <gtest/gtest.h>

#include "projfiles_support.h"
#include "services/project/local_settings.h"
#include "services/project/missing_settings.h"
#include "services/project/setting_groups.h"

namespace corvane {
namespace {

using testing::IsolatedConfig;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SettingGroups, GroupOfEachName) {
  const std::pair<const char*, const char*> cases[] = {
      {"AzureWebJobsStorage", "Storage"},
      {"AzureWebJobsSecretStorageType", "Storage"},
      {"AzureWebJobsServiceBus", "Service Bus"},
      {"serviceBus_connectionString", "Service Bus"},
      {"WORKFLOWS_SUBSCRIPTION_ID", "Workflows Runtime"},
      {"WORKFLOWS_TENANT_ID", "Auth"},
      {"WORKFLOWSX", "Other"},
      {"AzureFunctionsJobHost__logging__logLevel__default", "Function URLs"},
      {"Orders_triggerUrl", "Function URLs"},
      {"Api_ClientSecret", "Auth"},
      {"FUNCTIONS_WORKER_RUNTIME", "Other"},
      {"WEBSITE_SITE_NAME", "Other"},
      {"BLOB_STORAGE_NAME", "Storage"},
      {"", "Other"},
  };
  for (const auto& [key, group] : cases) EXPECT_EQ(setting_group_for_key(key), group) << key;
}

TEST(SettingGroups, SecretsFetchablesAndPlaceholders) {
  struct Case {
    const char* key;
    bool secret;
    bool fetchable;
  };
  const Case keys[] = {
      {"serviceBus_connectionString", true, true},
      {"ServiceBus_Connection_Name", false, true},
      {"AzureWebJobsSecretStorageType", true, false},
      {"ERP_API_KEY", true, false},
      {"KEY_VAULT_NAME", false, false},
      {"Db_PASSWORD", true, false},
      {"orders_SharedAccessKey", true, false},
      {"partnerApiKey", true, false},
      {"FUNCTIONS_WORKER_RUNTIME", false, false},
  };
  for (const auto& c : keys) {
    EXPECT_EQ(is_secret_setting_key(c.key), c.secret) << c.key;
    EXPECT_EQ(is_sb_connection_setting_key(c.key), c.fetchable) << c.key;
  }
  const std::pair<const char*, bool> values[] = {
      {"", true},
      {"   ", true},
      {"  <your key here>", true},
      {"a PlaceHolder value", true},
      {"UseDevelopmentStorage=true", false},
      {"x<y", false},
  };
  for (const auto& [v, placeholder] : values) EXPECT_EQ(is_placeholder_setting_value(v), placeholder) << v;
  EXPECT_TRUE(is_secret_setting_value("DefaultEndpointsProtocol=https;AccountName=a;AccountKey=abc=="));
  EXPECT_TRUE(is_secret_setting_value("Endpoint=sb://x/;SharedAccessKeyName=R;SharedAccessKey=k"));
  EXPECT_FALSE(is_secret_setting_value("UseDevelopmentStorage=true"));
}

TEST(MissingSettings, ExtractsEveryFormInPatternOrder) {
  const std::string text =
      R"(@appsetting("D") @appsetting('A') @{appsetting('B')} @{appsetting('C') @appsetting('A')} )"
      R"(@appsetting('') @appsetting('open @appsetting(\"E\") @appsetting('F' ))";
  EXPECT_EQ(extract_appsetting_names(text), (std::vector<std::string>{"A", "B", "C", "A", "D"}));
  EXPECT_TRUE(extract_appsetting_names("@").empty());
  EXPECT_TRUE(extract_appsetting_names("@{appsetting('").empty());
  // A long unterminated reference is scanned without trouble.
  EXPECT_TRUE(extract_appsetting_names("@appsetting('" + std::string(1 << 20, 'x')).empty());
}

TEST(MissingSettings, ScanOfAProject) {
  TempDir ws;
  const auto p = ws.path() / "logic_apps";
  write_file(p / "local.settings.json", R"({"Values":{"Defined":"","mykey":"x"}})");
  write_file(p / "b" / "workflow.json", R"~({"x":"@{appsetting('K')}","y":"@appsetting('MyKey')"})~");
  write_file(p / "a" / "workflow.json", R"~({"x":"@appsetting('K')","d":"@appsetting('Defined')"})~");
  write_file(p / "a" / "deeper" / "workflow.json", R"~({"x":"@appsetting('Deep')"})~");
  write_file(p / "connections.json", R"~({"c":"@appsetting(\"S\")","k":"@appsetting('K')","s":"@appsetting("S")"})~");
  write_file(p / "host.json", R"~({"h":"@appsetting('H')"})~");
  write_file(p / "local.settings.json.bak", R"~({"x":"@appsetting('NotScanned')"})~");
  const std::vector<MissingSetting> want = {
      {"H", {"host.json"}},
      {"K", {"a", "b", "connections.json"}},
      {"MyKey", {"b"}},
      {"S", {"connections.json"}},
  };
  EXPECT_EQ(find_missing_app_settings(ws.path()), want);

  // Without a settings file every reference is missing.
  std::filesystem::remove(p / "local.settings.json");
  EXPECT_EQ(find_missing_app_settings(ws.path()).size(), 5u);
}

class SaveRows : public ::testing::Test {
 protected:
  std::string file() const { return read_file(dir / "local.settings.json"); }
  void put(const std::string& text) const { write_file(dir / "local.settings.json", text); }
  IsolatedConfig config;
  TempDir dir;
};

TEST_F(SaveRows, KeepsWhatTheRowsDoNotShow) {
  put("{\n    \"Host\": {\"Port\": 7072},\n    \"IsEncrypted\": false,\n    \"Values\": {\"A\": \"1\", \"N\": 5, "
      "\"Gone\": \"x\", \"B\": true, \"Stub\": \"\"}\n}\n");
  SettingsRowsSave save{.rows = {{"B", "edited"}, {"A", "one"}, {"N", ""}, {"New", "v"}},
                        .seen = {"A", "N", "Gone", "B"},
                        .keep_raw = {"N"}};
  ASSERT_TRUE(save_settings_rows(dir.path(), save));
  EXPECT_EQ(
      file(),
      "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"B\": \"edited\",\n    \"A\": \"one\",\n    \"N\": 5,\n"
      "    \"New\": \"v\",\n    \"Stub\": \"\"\n  },\n  \"Host\": {\n    \"Port\": 7072\n  }\n}");
}

TEST_F(SaveRows, CreatesTheFileAndRefusesWhatItCannotKeep) {
  ASSERT_TRUE(save_settings_rows(dir.path(), {.rows = {{"X", "1"}}}));
  EXPECT_EQ(file(), "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"X\": \"1\"\n  }\n}");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"IsEncrypted": true, "Values": {"A": "ZW5j"}})", "encrypted"},
      {R"({"Values": {"A": "1"},)", "Invalid JSON format"},
      {R"(["Values"])", "not a JSON object"},
      {R"({"Values": "A=1"})", "not an object"},
  };
  for (const auto& [text, why] : refused) {
    put(text);
    auto saved = save_settings_rows(dir.path(), {.rows = {{"A", "2"}}});
    ASSERT_FALSE(saved) << text;
    EXPECT_NE(saved.error().find(why), std::string::npos) << saved.error();
    EXPECT_EQ(file(), text);
  }
}

TEST_F(SaveRows, StubsWriteInOrderAndCreateValues) {
  put(R"({"Host":{}})");
  ASSERT_TRUE(stub_missing_settings(dir.path(), {"Zeta", "Alpha", "Mid"}));
  EXPECT_EQ(
      file(),
      "{\n  \"Host\": {},\n  \"Values\": {\n    \"Zeta\": \"\",\n    \"Alpha\": \"\",\n    \"Mid\": \"\"\n  }\n}");
}

}  // namespace
}  // namespace corvane
