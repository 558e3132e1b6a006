// Finding the project's Service Bus queues and namespace, and its connection setting.
#include "services/servicebus/sb_testing.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class SbScan : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1); }
  void workflow(const std::string& name, const std::string& json) { write_file(tmp / name / "workflow.json", json); }
  testing::TempDir tmp;
};

std::string sb_trigger(const std::string& queue, const std::string& op = "receiveQueueMessages") {
  return R"({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"parameters":{"queueName":")" + queue +
         R"("},"serviceProviderConfiguration":{"operationId":")" + op +
         R"(","serviceProviderId":"/serviceProviders/serviceBus"}}}}}})";
}

TEST_F(SbScan, BareProjectWithOneTrigger) {
  workflow("wf", sb_trigger("orders"));
  auto [ns, refs] = scan_sb_queue_refs(tmp.path());
  EXPECT_EQ(ns, "");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (SbQueueRef{"orders", "", {"wf"}, {}, false}));
}

TEST_F(SbScan, SessionsActionsNestedBranchesAndSettings) {
  write_file(tmp / "local.settings.json",
             R"({"Values":{"Q":"  spaced  ","other":"x","ns1":"first-sb","ns2":"second-sb"}})");
  workflow("a", sb_trigger("orders"));
  workflow("b", sb_trigger("orders", "onNewMessagesFromQueueSession"));
  workflow("c", sb_trigger("@appsetting('Q')"));
  workflow("d", sb_trigger("@appsetting('Missing')"));
  workflow("e", R"({"definition":{"actions":{"If":{"type":"If","actions":{},"else":{"actions":{
      "Send":{"type":"ServiceProvider","inputs":{"parameters":{"entityName":"in-else"},
      "serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus"}}}}}},
      "Switch":{"type":"Switch","cases":{"c1":{"actions":{"S2":{"type":"ServiceProvider","inputs":{"parameters":
      {"queueOrTopicName":"in-case"},"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus"}}}}}},
      "default":{"actions":{"S3":{"type":"ServiceProvider","inputs":{"parameters":{"queueName":"orders"},
      "serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus"}}}}}}}}})");
  write_file(tmp / "broken" / "workflow.json", "{not json");

  auto [ns, refs] = scan_sb_queue_refs(tmp.path());
  // Two values qualify as a namespace: the settings file's order decides.
  EXPECT_EQ(ns, "first-sb.servicebus.windows.net");
  std::vector<std::string> names;
  for (const auto& r : refs) names.push_back(r.queue);
  EXPECT_EQ(names, (std::vector<std::string>{"in-case", "in-else", "orders", "spaced"}));
  const auto& orders = refs[2];
  EXPECT_TRUE(orders.session);
  EXPECT_EQ(orders.action_workflows, std::vector<std::string>{"e"});
  auto triggers = orders.trigger_workflows;
  std::sort(triggers.begin(), triggers.end());
  EXPECT_EQ(triggers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(refs[0].namespace_, ns);
}

TEST_F(SbScan, NamespaceFromConnections) {
  write_file(tmp / "local.settings.json",
             R"({"Values":{"FQ":"","CS":"Endpoint=sb://my-ns.servicebus.windows.net/;SharedAccessKey=k"}})");
  write_file(tmp / "connections.json", R"J({"serviceProviderConnections":{
      "plain":{"serviceProvider":{"id":"/serviceProviders/serviceBus"},"parameterValues":{"connectionString":"no endpoint"}},
      "sb":{"serviceProvider":{"id":"/serviceProviders/serviceBus"},"parameterValues":{
        "fullyQualifiedNamespace":"@appsetting('FQ')","connectionString":"@appsetting('CS')"}}}})J");
  EXPECT_EQ(scan_sb_queue_refs(tmp.path()).first, "my-ns.servicebus.windows.net");
}

TEST(SbNames, NamespaceHostsAndEndpoints) {
  EXPECT_EQ(sb_namespace_host("  plain "), "plain.servicebus.windows.net");
  EXPECT_EQ(sb_namespace_host("a.b.c"), "a.b.c");
  EXPECT_EQ(sb_namespace_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(sb_namespace_host("::1"), "::1");
  EXPECT_EQ(sb_namespace_host("localhost"), "localhost");
  EXPECT_EQ(sb_endpoint_host("Endpoint=sb://localhost;SharedAccessKeyName=x"), "localhost");
  EXPECT_EQ(sb_endpoint_host(" Endpoint=sb:///; Endpoint=sb://h/// "), "h");
  EXPECT_EQ(sb_endpoint_host("SharedAccessKey=x"), std::nullopt);
  SbSettingsMap m{{"A", "1"}};
  EXPECT_EQ(resolve_appsetting_ref("@appsetting('A')", m), "1");
  EXPECT_EQ(resolve_appsetting_ref("@appsetting('B')", m), "");
  EXPECT_EQ(resolve_appsetting_ref(" @appsetting('A')", m), " @appsetting('A')");
}

TEST(SbScanCorpus, FindsTheSampleWorkflowsQueues) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  ::setenv("XDG_CONFIG_HOME", "/nonexistent-corvane-config", 1);
  auto root = testing::corpus("logicappunit-samples");
  ASSERT_TRUE(fs::is_directory(root));
  auto [ns, refs] = scan_sb_queue_refs(root);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], (SbQueueRef{"customer-topic", ns, {}, {"built-in-connector-workflow"}, false}));
  EXPECT_EQ(refs[1], (SbQueueRef{"pending-queue", ns, {"built-in-connector-workflow"}, {}, false}));
  // The Service Bus connection's setting holds a bare name, which reads as a namespace.
  EXPECT_EQ(ns, "any-servicebus-connection-string.servicebus.windows.net");
}

class SbSettings : public SbScan {};

TEST_F(SbSettings, FindsTheSettingThroughConnections) {
  write_file(tmp / "local.settings.json", R"({"Values":{"SERVICEBUS_CONNECTION":"Endpoint=sb://x/"}})");
  write_file(tmp / "connections.json", R"J({"serviceProviderConnections":{"sb":{"serviceProvider":
      {"id":"/serviceProviders/serviceBus"},"parameterValues":{"connectionString":"@appsetting('SbConn')"}}}})J");
  EXPECT_EQ(find_sb_connection_settings(tmp.path()), (std::pair<std::string, std::string>{"SbConn", ""}));
  auto r = point_sb_settings_to_emulator(tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SbSettingsUpdate{true, "SbConn"}));
  auto doc = *parse_json(read_file(tmp / "local.settings.json"));
  EXPECT_EQ(doc["Values"]["SbConn"], kSbEmulatorConnectionString);
  EXPECT_EQ(doc["Values"]["SERVICEBUS_CONNECTION"], "Endpoint=sb://x/");
}

TEST_F(SbSettings, RestoreGivesBackTheFileByteForByteWithItsLineEnds) {
  const std::string original =
      "{\r\n  \"IsEncrypted\": false,\r\n  \"Values\": {\r\n    \"serviceBus_connectionString\": "
      "\"Endpoint=sb://real.servicebus.windows.net/;SharedAccessKey=k\"\r\n  }\r\n}";
  write_file(tmp / "local.settings.json", original);
  auto r = point_sb_settings_to_emulator(tmp.path());
  ASSERT_TRUE(r) << r.error();
  auto pointed = read_file(tmp / "local.settings.json");
  EXPECT_NE(pointed.find(std::string(kSbEmulatorConnectionString)), std::string::npos);
  EXPECT_EQ(std::count(pointed.begin(), pointed.end(), '\n'), std::count(pointed.begin(), pointed.end(), '\r'));
  auto restored = restore_sb_settings_from_backup(tmp.path());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, std::optional<std::string>("serviceBus_connectionString"));
  EXPECT_EQ(read_file(tmp / "local.settings.json"), original);
  EXPECT_FALSE(fs::exists(tmp / ".vesk-cache" / std::string(kSbConnectionBackupFile)));
  // Nothing more to put back.
  auto again = restore_sb_settings_from_backup(tmp.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);

  // A value the user set meanwhile stays, and so does the backup.
  ASSERT_TRUE(point_sb_settings_to_emulator(tmp.path()));
  write_file(tmp / "local.settings.json", R"({"Values":{"serviceBus_connectionString":"mine"}})");
  auto kept = restore_sb_settings_from_backup(tmp.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_EQ(read_file(tmp / "local.settings.json"), R"({"Values":{"serviceBus_connectionString":"mine"}})");
  EXPECT_TRUE(fs::exists(tmp / ".vesk-cache" / std::string(kSbConnectionBackupFile)));
}

TEST_F(SbSettings, NameHeuristicAndBackupOfThePreviousValue) {
  write_file(
      tmp / "local.settings.json",
      R"({"Values":{"a":"1","ServiceBusConnection":"UseDevelopmentStorage=true","my_service_bus_connection":"Endpoint=sb://real.servicebus.windows.net/;SharedAccessKey=secret"},"Host":{}})");
  EXPECT_EQ(find_sb_connection_settings(tmp.path())->first, "my_service_bus_connection");
  auto r = point_sb_settings_to_emulator(tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->setting, "my_service_bus_connection");
  auto backup_path = tmp / ".vesk-cache" / std::string(kSbConnectionBackupFile);
  auto backup = *parse_json(read_file(backup_path));
  EXPECT_EQ(backup["setting"], "my_service_bus_connection");
  EXPECT_EQ(backup["value"], "Endpoint=sb://real.servicebus.windows.net/;SharedAccessKey=secret");
  EXPECT_EQ(fs::status(backup_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(tmp / ".vesk-cache" / ".gitignore"), "*\n");
  // The member kept its place; a second call finds the marker and writes nothing.
  auto text = read_file(tmp / "local.settings.json");
  EXPECT_LT(text.find("ServiceBusConnection"), text.find("my_service_bus_connection"));
  auto again = point_sb_settings_to_emulator(tmp.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->updated);
  EXPECT_EQ(read_file(tmp / "local.settings.json"), text);
}

TEST_F(SbSettings, DefaultNameAndUnusableDocuments) {
  write_file(tmp / "local.settings.json", R"({"IsEncrypted":false})");
  auto r = point_sb_settings_to_emulator(tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->setting, "serviceBus_connectionString");
  EXPECT_EQ((*parse_json(read_file(tmp / "local.settings.json")))["Values"]["serviceBus_connectionString"],
            kSbEmulatorConnectionString);
  for (std::string bad : {"[1,2]", R"({"Values":"x"})", "{oops"}) {
    write_file(tmp / "local.settings.json", bad);
    EXPECT_FALSE(point_sb_settings_to_emulator(tmp.path())) << bad;
    EXPECT_EQ(read_file(tmp / "local.settings.json"), bad);
  }
}

TEST_F(SbSettings, AzureContext) {
  write_file(
      tmp / "local.settings.json",
      R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"s","WORKFLOWS_RESOURCE_GROUP_NAME":"g","serviceBus_namespace":"ns1"}})");
  auto link = read_azure_sb_context(tmp.path());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->subscription_id, "s");
  EXPECT_EQ(link->sb_namespace, "ns1.servicebus.windows.net");
  EXPECT_EQ(link->logic_app_name, std::nullopt);
  write_file(tmp / "local.settings.json",
             R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"s","WORKFLOWS_RESOURCE_GROUP_NAME":""}})");
  EXPECT_EQ(read_azure_sb_context(tmp.path()), std::nullopt);
}

}  // namespace
}  // namespace corvane
