#include "services/project/connections_patch.h"
#include "services/project/setup_manager.h"
#include "services/project/setup_state.h"
#include "services/project/settings_file_state.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "services/azure_cli/fake_az.h"
#include "core/json.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::FakeAz;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

const char* kNoRefs = R"({"serviceProviderConnections": {}})";

Json settings_with(const Json& values) { return Json{{"IsEncrypted", false}, {"Values", values}}; }

std::string ns_list(const Json& entries) { return entries.dump(); }

}  // namespace

TEST(SetupState, TemplateOrNothing) {
  TempDir t;
  EXPECT_EQ(detect_setup_state(t.path()), SetupState{setup_state::NoSettings{}});
  const std::string tpl = "{\"Values\":{\"X\":\"TODO fill\"}}   \n";
  write_file(t / "local.settings.json.template", tpl);
  EXPECT_EQ(detect_setup_state(t.path()), SetupState{setup_state::TemplateAvailable{}});
  ASSERT_TRUE(init_settings_from_template(t.path()));
  EXPECT_EQ(read_file(t / "local.settings.json"), tpl);
  EXPECT_EQ(detect_setup_state(t.path()), SetupState{(setup_state::NeedsValues{{"X"}, {}})});
}

TEST(SetupState, TemplateMissing) {
  TempDir t;
  auto r = init_settings_from_template(t.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Template not found");
  EXPECT_FALSE(fs::exists(t / "local.settings.json"));
}

TEST(SetupState, CloudStorageIsSwitchedThenJudged) {
  TempDir t;
  write_file(
      t / "local.settings.json",
      settings_with({{"AzureWebJobsStorage", "DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=k"}}).dump());
  EXPECT_EQ(detect_setup_state(t.path()), SetupState{setup_state::Ready{}});
  auto doc = Json::parse(read_file(t / "local.settings.json"));
  EXPECT_EQ(doc["Values"]["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
}

TEST(SetupState, CloudStorageThatCannotBeWrittenIsRemote) {
  corvane::testing::as_unprivileged([&] {
    TempDir t;
    write_file(t / "local.settings.json",
               settings_with({{"AzureWebJobsStorage", "BlobEndpoint=https://a.blob.core.windows.net/"}}).dump());
    fs::permissions(t.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto state = detect_setup_state(t.path());
    fs::permissions(t.path(), fs::perms::owner_all);
    EXPECT_EQ(state, SetupState{setup_state::RemoteStorage{}});
  });
}

TEST(SetupState, NeedValueAndMissing) {
  struct Case {
    const char* name;
    Json values;
    std::string connections;
    setup_state::NeedsValues expected;
    bool ready;
  };
  const std::string refs =
      R"J({"a": {"connectionString": "@appsetting('A')"}, "b": "@{appsetting('M')}", "c": "@appsetting('N')", "d": "@appsetting('A')"})J";
  std::vector<Case> cases = {
      {"need value order, unreferenced empty skipped",
       Json{{"WEBSITE_SITE_NAME", ""}, {"A", ""}, {"B", ""}, {"C", "value TODO"}, {"M", 1}, {"N", nullptr}},
       refs,
       {{"A", "C", "WEBSITE_SITE_NAME"}, {}},
       false},
      {"missing references sorted", Json{{"A", "x"}}, refs, {{}, {"M", "N"}}, false},
      {"nothing referenced, nothing empty", Json{{"B", ""}}, kNoRefs, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    write_file(t / "local.settings.json", settings_with(c.values).dump());
    write_file(t / "connections.json", c.connections);
    if (c.ready) EXPECT_EQ(detect_setup_state(t.path()), SetupState{setup_state::Ready{}});
    else EXPECT_EQ(detect_setup_state(t.path()), SetupState{c.expected});
  }
}

TEST(SetupState, SettingsNotJsonIsReady) {
  TempDir t;
  write_file(t / "local.settings.json", "not json {");
  write_file(t / "connections.json", kNoRefs);
  EXPECT_EQ(detect_setup_state(t.path()), SetupState{setup_state::Ready{}});
}

// What keeps the checklist from judging the settings file's contents.
TEST(SettingsFileState, UnreadableReasons) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"JSON", R"J({"Values":{}})J", std::nullopt},
      {"not JSON", "not json {",
       "not valid JSON (line 1, column 2: syntax error while parsing value - invalid literal)"},
      {"not UTF-8", "{\"Values\":{\"A\":\"caf\xE9\"}}", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    if (c.text) write_file(t / "local.settings.json", *c.text);
    EXPECT_EQ(unreadable_settings_reason(t.path()), c.reason);
  }
}

TEST(CreateDefaultSettings, FreshFolderGetsExactDocuments) {
  TempDir t;
  const fs::path root = t / "ws";
  ASSERT_TRUE(create_default_settings(root));
  const std::string settings = read_file(root / "local.settings.json");
  EXPECT_EQ(settings.size(), 345u);
  EXPECT_EQ(settings, "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n"
                      "    \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\",\n"
                      "    \"AzureWebJobsSecretStorageType\": \"Files\",\n"
                      "    \"FUNCTIONS_WORKER_RUNTIME\": \"node\",\n"
                      "    \"WEBSITE_SITE_NAME\": \"\",\n"
                      "    \"WORKFLOWS_SUBSCRIPTION_ID\": \"\",\n"
                      "    \"WORKFLOWS_RESOURCE_GROUP_NAME\": \"\",\n"
                      "    \"WORKFLOWS_LOCATION_NAME\": \"switzerlandnorth\"\n  }\n}");
  const std::string pkg = read_file(root / "package.json");
  EXPECT_EQ(pkg.size(), 70u);
  EXPECT_EQ(pkg, "{\n  \"name\": \"logic-apps\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {}\n}");
  EXPECT_FALSE(fs::exists(root / "connections.json"));
}

TEST(CreateDefaultSettings, ExistingFilesOnlyConnectionsPatched) {
  TempDir t;
  write_file(t / "local.settings.json", "{}");
  write_file(t / "package.json", "{\"name\":\"mine\"}");
  const std::string clean = "{\n  \"managedApiConnections\": {}\n}";
  write_file(t / "connections.json", clean);
  ASSERT_TRUE(create_default_settings(t.path()));
  EXPECT_EQ(read_file(t / "local.settings.json"), "{}");
  EXPECT_EQ(read_file(t / "package.json"), "{\"name\":\"mine\"}");
  EXPECT_EQ(read_file(t / "connections.json"), clean);

  const std::string committed = R"({"x": "@{appsetting('A')}"})";
  write_file(t / "connections.json", committed);
  ASSERT_TRUE(create_default_settings(t.path()));
  EXPECT_EQ(read_file(t / "connections.json").find("@{"), std::string::npos);
  // The committed text is kept first, so the stop after a start puts it back.
  EXPECT_EQ(read_file(t / ".vesk-cache" / "connections.json.original"), committed);
  ASSERT_EQ(restore_connections_snapshot(t.path()).value(), true);
  EXPECT_EQ(read_file(t / "connections.json"), committed);
}

class AutoDetect : public ::testing::Test {
 protected:
  FakeAz az;
  TempDir t;
  void namespaces(const Json& entries) { az.on_prefix({"servicebus", "namespace", "list"}, ns_list(entries)); }
  Json values() { return Json::parse(read_file(t / "local.settings.json"))["Values"]; }
};

TEST_F(AutoDetect, FillsEmptyCoordinatesAndOneNamespace) {
  write_file(t / "local.settings.json",
             settings_with({{"WORKFLOWS_SUBSCRIPTION_ID", 5}, {"WORKFLOWS_RESOURCE_GROUP_NAME", "keep"}}).dump());
  namespaces(Json::array({{{"name", "bus1"}, {"fqdn", "https://bus1.servicebus.windows.net:443/"}, {"rg", "RG-One"}},
                          {{"name", "bus2"}, {"fqdn", "https://bus2.servicebus.windows.net:443/"}, {"rg", "other"}}}));
  const std::string report = auto_detect_azure_settings(t.path(), "sub-1", "rg-one", "site");
  EXPECT_EQ(report, "✅ Set subscription: sub-1\n"
                    "✅ Set site name (WEBSITE_SITE_NAME): site\n"
                    "✅ Auto-detected SB namespace: bus1.servicebus.windows.net");
  auto v = values();
  EXPECT_EQ(v["WORKFLOWS_SUBSCRIPTION_ID"], "sub-1");
  EXPECT_EQ(v["WORKFLOWS_RESOURCE_GROUP_NAME"], "keep");
  EXPECT_EQ(v["WEBSITE_SITE_NAME"], "site");
  EXPECT_EQ(v["serviceBus_fullyQualifiedNamespace"], "bus1.servicebus.windows.net");
}

TEST_F(AutoDetect, KeepsLineEndsAndTheValueItReplaces) {
  const std::string text = "{\r\n  \"Values\": {\r\n    \"WORKFLOWS_SUBSCRIPTION_ID\": \"\",\r\n    "
                           "\"serviceBus_fullyQualifiedNamespace\": \"mine.servicebus.windows.net\"\r\n  }\r\n}";
  write_file(t / "local.settings.json", text);
  namespaces(Json::array({{{"name", "bus1"}, {"fqdn", "https://bus1.servicebus.windows.net:443/"}, {"rg", "rg"}}}));
  const std::string report = auto_detect_azure_settings(t.path(), "sub-1", "rg", std::nullopt);
  const fs::path kept = t / ".vesk-cache" / "replaced-settings.json";
  EXPECT_NE(report.find("✅ Auto-detected SB namespace: bus1.servicebus.windows.net\n   its previous value is kept in " +
                        kept.string()),
            std::string::npos)
      << report;
  const std::string after = read_file(t / "local.settings.json");
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(after.begin(), after.end(), '\r')) << after;
  EXPECT_NE(after.find("\r\n"), std::string::npos);
  const Json entries = Json::parse(read_file(kept));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["setting"], "serviceBus_fullyQualifiedNamespace");
  EXPECT_EQ(entries[0]["value"], "mine.servicebus.windows.net");
}

TEST(AutoDetectFullDisk, AFailedWriteIsReportedAndTheFileStaysWhole) {
  FakeAz az;
  corvane::testing::FullFolder disk;
  const std::string text = settings_with({{"WORKFLOWS_SUBSCRIPTION_ID", ""}}).dump();
  write_file(disk / "local.settings.json", text);
  az.on_prefix({"servicebus", "namespace", "list"}, ns_list(Json::array()));
  disk.full();
  const std::string report = auto_detect_azure_settings(disk.path(), "sub-1", "", std::nullopt);
  EXPECT_TRUE(report.starts_with("❌ Could not update local.settings.json: ")) << report;
  EXPECT_EQ(report.find("✅ Set subscription"), std::string::npos) << report;
  EXPECT_EQ(read_file(disk / "local.settings.json"), text);
}

TEST(SetupStateFullDisk, TemplateCopyIsAllOrNothing) {
  corvane::testing::FullFolder disk;
  std::string tpl = "{\"Values\":{\"X\":\"" + std::string(40000, 'v') + "\"}}";
  write_file(disk / "local.settings.json.template", tpl);
  disk.full();
  auto r = init_settings_from_template(disk.path());
  EXPECT_FALSE(r);
  // No half-written settings file is left for func to choke on.
  EXPECT_FALSE(fs::exists(disk / "local.settings.json"));
}

TEST_F(AutoDetect, TwoNamespacesAskToPick) {
  write_file(t / "local.settings.json", settings_with({{"WORKFLOWS_SUBSCRIPTION_ID", "s"}}).dump());
  namespaces(
      Json::array({{{"name", "a"}, {"fqdn", "a.x"}, {"rg", "rg"}}, {{"name", "b"}, {"fqdn", "b.x"}, {"rg", "RG"}}}));
  EXPECT_EQ(auto_detect_azure_settings(t.path(), "other", "", std::nullopt), "No resources found to auto-detect.");
  EXPECT_EQ(auto_detect_azure_settings(t.path(), std::nullopt, "Rg", std::nullopt),
            "✅ Set resource group: Rg\nℹ Found 2 SB namespaces in RG — please pick one manually.");
  EXPECT_FALSE(values().contains("serviceBus_fullyQualifiedNamespace"));
}

TEST_F(AutoDetect, CliFailureIsAReportLine) {
  az.on_prefix({"servicebus"}, "", 1, "Please run 'az login' to setup account.");
  EXPECT_EQ(auto_detect_azure_settings(t.path(), std::nullopt, "rg", std::nullopt),
            "❌ Failed to list SB namespaces: NotLoggedIn");
}

TEST_F(AutoDetect, ConnectionsFixReported) {
  namespaces(Json::array());
  write_file(t / "connections.json", "{\n  \"x\": \"@{appsetting('A')}\"\n}");
  EXPECT_EQ(auto_detect_azure_settings(t.path(), std::nullopt, "", std::nullopt),
            "✅ Fixed connections.json: @{appsetting(...)} → @appsetting(...) (ARM-template syntax not supported "
            "locally)");
}
