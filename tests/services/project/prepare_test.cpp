#include "services/project/setup_manager.h"

#include <gtest/gtest.h>

#include "projfiles_support.h"
#include "services/project/connections_patch.h"

namespace corvane {
namespace {

using testing::crlf;
using testing::FullDisk;
using testing::IsolatedConfig;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

std::string trigger_workflow(const std::string& connection, const std::string& action_connection = "") {
  std::string wf =
      R"~({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"connectionName":")~" +
      connection + R"~("}}}})~";
  if (!action_connection.empty()) {
    wf += R"~(,"actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":")~" + action_connection +
          R"~("}}}})~";
  }
  return wf + "}}";
}

const std::string kConnections = crlf(R"~({
    "serviceProviderConnections": {
        "OrdersSql": {
            "displayName": "Orders database",
            "parameterSetName": "ManagedServiceIdentity",
            "parameterValues": {
                "serverName": "@{appsetting('OrdersSql_serverName')}",
                "databaseName": "orders"
            },
            "serviceProvider": { "id": "/serviceProviders/sql" }
        },
        "AzureBlob": {
            "displayName": "Blob storage",
            "parameterSetName": "ManagedServiceIdentity",
            "parameterValues": { "blobStorageEndpoint": "@{appsetting('AzureBlob_blobStorageEndpoint')}" },
            "serviceProvider": { "id": "/serviceProviders/AzureBlob" }
        },
        "Events": {
            "displayName": "Event bus",
            "parameterSetName": "connectionString",
            "parameterValues": { "connectionString": "@{appsetting('Events_connectionString')}" },
            "serviceProvider": { "id": "/serviceProviders/serviceBus" }
        },
        "Erp": {
            "parameterValues": { "apiKey": "@appsetting('Erp_apiKey')" },
            "serviceProvider": { "id": "/serviceProviders/erp" }
        }
    },
    "managedApiConnections": {}
}
)~");

const std::string kLocalOverride =
    "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=DEV_PLACEHLDR;"
    "UseDevelopmentEmulator=true;";

const std::string kPatched = crlf(R"~({
  "serviceProviderConnections": {
    "OrdersSql": {
      "displayName": "Orders database",
      "parameterSetName": "connectionString",
      "parameterValues": {
        "connectionString": "@appsetting('OrdersSql_connectionString')"
      },
      "serviceProvider": {
        "id": "/serviceProviders/sql"
      }
    },
    "AzureBlob": {
      "displayName": "Blob storage",
      "parameterSetName": "connectionString",
      "parameterValues": {
        "connectionString": "@appsetting('AzureWebJobsStorage')"
      },
      "serviceProvider": {
        "id": "/serviceProviders/AzureBlob"
      }
    },
    "Events": {
      "displayName": "Event bus",
      "parameterSetName": "connectionString",
      "parameterValues": {
        "connectionString": ")~" + kLocalOverride +
                                  R"~("
      },
      "serviceProvider": {
        "id": "/serviceProviders/serviceBus"
      }
    },
    "Erp": {
      "parameterValues": {
        "apiKey": "@appsetting('Erp_apiKey')"
      },
      "serviceProvider": {
        "id": "/serviceProviders/erp"
      }
    }
  },
  "managedApiConnections": {}
})~");

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "host.json", "{}");
    write_file(dir / "connections.json", kConnections);
    write_file(dir / "connections.local.json",
               R"~({"_readme":["x"],"serviceProviderConnections":{"Events":{"parameterValues":{"connectionString":")~" +
                   kLocalOverride + R"~("}}}})~" + "\n");
    write_file(
        dir / "local.settings.json",
        R"~({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","OrdersSql_connectionString":""}})~");
    write_file(dir / "orders-flow" / "workflow.json", trigger_workflow("AzureBlob", "OrdersSql"));
    write_file(dir / "events-flow" / "workflow.json", trigger_workflow("Events"));
    write_file(dir / "erp-flow" / "workflow.json", trigger_workflow("Erp"));
  }
  std::string connections() const { return read_file(dir / "connections.json"); }
  fs::path snapshot() const { return dir / ".vesk-cache" / "connections.json.original"; }

  IsolatedConfig config;
  TempDir dir;
};

TEST_F(Prepare, FixturePatchesOverlaysStubsAndRestores) {
  const std::vector<PrepareLine> expected{
      {"  ✅ Created missing package.json", LogLevel::Success},
      {"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info},
      {"  ✅ Fixed ARM template syntax in connections.json", LogLevel::Success},
      {"  ✅ Patched connections.json: MSI → local (AzureBlob → Azurite, ServiceBus → emulator)", LogLevel::Success},
      {"  ✅ Applied connections.local.json — 1 field(s) overridden (1 service-provider, 0 managed-api connection(s) "
       "touched)",
       LogLevel::Success},
      {"  ✅ Auto-stubbed settings with local defaults: OrdersSql_connectionString", LogLevel::Success},
      {"  ⚠ 1 workflow(s) still have empty settings that require real values — run history may fail for ALL workflows:",
       LogLevel::Warning},
      {"     • 'erp-flow': set 'Erp_apiKey' in local.settings.json", LogLevel::Warning},
      {"     → Open Connections → set the values above, or remove the workflow folder.", LogLevel::Warning},
  };
  EXPECT_EQ(prepare_project_for_func(dir.path()), expected);
  EXPECT_EQ(connections(), kPatched);
  EXPECT_EQ(read_file(snapshot()), kConnections);
  EXPECT_EQ(read_file(dir / "package.json"), kDefaultPackageJson);
  EXPECT_EQ(std::string(kDefaultPackageJson).size(), 71u);
  EXPECT_EQ(
      read_file(dir / "local.settings.json"),
      "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\",\n"
      "    \"OrdersSql_connectionString\": \"Server=localhost,1433;Database=master;User Id=sa;"
      "Password=TideMark_Harvester7!;Encrypt=false;TrustServerCertificate=true;\"\n  }\n}");

  // A second start before any stop changes nothing and keeps the committed copy.
  const std::vector<PrepareLine> again{
      {"  ✓ connections.local.json applied (1 field(s) matched current state)", LogLevel::Info},
      {"  ⚠ 1 workflow(s) still have empty settings that require real values — run history may fail for ALL workflows:",
       LogLevel::Warning},
      {"     • 'erp-flow': set 'Erp_apiKey' in local.settings.json", LogLevel::Warning},
      {"     → Open Connections → set the values above, or remove the workflow folder.", LogLevel::Warning},
  };
  EXPECT_EQ(prepare_project_for_func(dir.path()), again);
  EXPECT_EQ(read_file(snapshot()), kConnections);

  ASSERT_EQ(restore_connections_snapshot(dir.path()).value(), true);
  EXPECT_EQ(connections(), kConnections);
  EXPECT_EQ(restore_connections_snapshot(dir.path()).value(), false);
}

TEST_F(Prepare, RestoreLeavesAUserEditAloneAndSaysSo) {
  prepare_project_for_func(dir.path());
  const std::string edited = connections() + "\r\n";
  write_file(dir / "connections.json", edited);
  auto r = restore_connections_snapshot(dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("changed after the start"), std::string::npos) << r.error();
  EXPECT_EQ(connections(), edited);
  EXPECT_EQ(read_file(snapshot()), kConnections);
}

TEST_F(Prepare, OverridesAloneAreSnapshottedAndRestored) {
  write_file(dir / "connections.json", kPatched);  // nothing left to fix or patch
  write_file(dir / "connections.local.json",
             R"~({"serviceProviderConnections":{"Erp":{"parameterValues":{"apiKey":"local-key"}}}})~");
  auto lines = prepare_project_for_func(dir.path());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], (PrepareLine{"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info}));
  EXPECT_EQ(
      lines[2].text,
      "  ✅ Applied connections.local.json — 1 field(s) overridden (1 service-provider, 0 managed-api connection(s) "
      "touched)");
  EXPECT_NE(connections().find("local-key"), std::string::npos);
  ASSERT_EQ(restore_connections_snapshot(dir.path()).value(), true);
  EXPECT_EQ(connections(), kPatched);
}

TEST_F(Prepare, InvalidOverridesWarnAndThePatchIsWritten) {
  write_file(dir / "connections.local.json", "{");
  auto lines = prepare_project_for_func(dir.path());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1].text, "  ✓ Saved pristine connections.json — restored on stop");
  EXPECT_TRUE(lines[2].text.starts_with("  ⚠ connections.local.json present but invalid — skipped: parse " +
                                        (dir / "connections.local.json").string() + ": parse error at line 1"))
      << lines[2].text;
  EXPECT_EQ(lines[2].level, LogLevel::Warning);
  EXPECT_EQ(lines[3].text, "  ✅ Fixed ARM template syntax in connections.json");
  EXPECT_EQ(lines[4].text, "  ✅ Patched connections.json: MSI → local (AzureBlob → Azurite, ServiceBus → emulator)");
  EXPECT_EQ(connections(), patch_connections_for_local(fix_arm_appsetting_syntax(kConnections)));
}

TEST_F(Prepare, SnapshotFailureLeavesTheFileUntouched) {
  write_file(dir / ".vesk-cache", "a file where the cache folder belongs");
  auto lines = prepare_project_for_func(dir.path());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].text.starts_with("  ⚠ Could not snapshot connections.json (")) << lines[1].text;
  EXPECT_TRUE(lines[1].text.ends_with(") — left it as it is for this start")) << lines[1].text;
  EXPECT_EQ(lines[1].level, LogLevel::Warning);
  EXPECT_EQ(connections(), kConnections);
}

TEST(PrepareFullDisk, FailedWritesLeaveEveryFileWhole) {
  IsolatedConfig config;
  FullDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const fs::path dir = disk.path();
  const std::string connections = crlf(R"~({
    "serviceProviderConnections": {
        "bus": { "parameterValues": { "connectionString": "@appsetting('serviceBus_connectionString')" } },
        "AzureBlob": { "parameterSetName": "ManagedServiceIdentity", "serviceProvider": { "id": "/serviceProviders/AzureBlob" } }
    }
}
)~");
  write_file(dir / "connections.json", connections);
  const std::string settings = R"~({"Values":{"serviceBus_connectionString":""}})~";
  write_file(dir / "local.settings.json", settings);
  write_file(dir / "w" / "workflow.json", trigger_workflow("bus"));
  disk.fill();
  // No package.json line, the file is not patched without its copy, and a setting that
  // could not be written is not reported as filled.
  const std::vector<PrepareLine> expected{
      {"  ⚠ Could not snapshot connections.json (No space left on device) — left it as it is for this start",
       LogLevel::Warning},
      {"  ⚠ 1 workflow(s) still have empty settings that require real values — run history may fail for ALL workflows:",
       LogLevel::Warning},
      {"     • 'w': set 'serviceBus_connectionString' in local.settings.json", LogLevel::Warning},
      {"     → Open Connections → set the values above, or remove the workflow folder.", LogLevel::Warning},
  };
  EXPECT_EQ(prepare_project_for_func(dir), expected);
  EXPECT_EQ(read_file(dir / "connections.json"), connections);
  EXPECT_EQ(read_file(dir / "local.settings.json"), settings);
  EXPECT_FALSE(fs::exists(dir / "package.json"));
}

TEST(PrepareCases, CanonicalFileWithNothingToDoIsNotWritten) {
  IsolatedConfig config;
  TempDir dir;
  write_file(dir / "package.json", "{}");
  const std::string canonical = "{\n  \"serviceProviderConnections\": {}\n}";
  write_file(dir / "connections.json", canonical);
  const auto before = fs::last_write_time(dir / "connections.json");
  EXPECT_TRUE(prepare_project_for_func(dir.path()).empty());
  EXPECT_EQ(read_file(dir / "connections.json"), canonical);
  EXPECT_EQ(fs::last_write_time(dir / "connections.json"), before);
  EXPECT_FALSE(fs::exists(dir / ".vesk-cache"));
}

TEST(PrepareCases, LayoutOnlyChangeGivesOnlyTheSnapshotLine) {
  IsolatedConfig config;
  TempDir dir;
  write_file(dir / "package.json", "{}");
  const std::string four = crlf("{\n    \"serviceProviderConnections\": {}\n}");
  write_file(dir / "connections.json", four);
  const std::vector<PrepareLine> expected{{"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info}};
  EXPECT_EQ(prepare_project_for_func(dir.path()), expected);
  EXPECT_EQ(read_file(dir / "connections.json"), crlf("{\n  \"serviceProviderConnections\": {}\n}"));
}

TEST(PrepareCases, BrokenConnectionsFileIsNeverChanged) {
  IsolatedConfig config;
  TempDir dir;
  write_file(dir / "package.json", "{}");
  const std::string broken =
      R"~({"serviceProviderConnections": {"a": {"parameterSetName": "ManagedServiceIdentity"}},)~";
  write_file(dir / "connections.json", broken);
  write_file(dir / "connections.local.json", R"~({"serviceProviderConnections":{"a":{"x":1}}})~");
  EXPECT_TRUE(prepare_project_for_func(dir.path()).empty());
  EXPECT_EQ(read_file(dir / "connections.json"), broken);
}

TEST(PrepareCases, EmptySettingsWithAndWithoutDefaults) {
  IsolatedConfig config;
  TempDir dir;
  write_file(dir / "package.json", "{}");
  write_file(
      dir / "connections.json",
      R"~({"serviceProviderConnections":{"x":{"parameterValues":{"a":"@appsetting('ApiKey')","b":"@appsetting('Secret')"}},)~"
      R"~("s":{"parameterValues":{"connectionString":"@appsetting('serviceBus_connectionString')"}}}})~");
  write_file(dir / "local.settings.json", R"~({"Values":{}})~");
  write_file(dir / "one" / "workflow.json", trigger_workflow("x"));
  write_file(dir / "two" / "workflow.json", trigger_workflow("s"));
  write_file(dir / "three" / "workflow.json", trigger_workflow("s"));
  auto lines = prepare_project_for_func(dir.path());
  const std::vector<PrepareLine> expected{
      {"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info},
      {"  ✅ Auto-stubbed settings with local defaults: serviceBus_connectionString, serviceBus_connectionString",
       LogLevel::Success},
      {"  ⚠ 1 workflow(s) still have empty settings that require real values — run history may fail for ALL workflows:",
       LogLevel::Warning},
      {"     • 'one': set 'ApiKey' in local.settings.json", LogLevel::Warning},
      {"     • 'one': set 'Secret' in local.settings.json", LogLevel::Warning},
      {"     → Open Connections → set the values above, or remove the workflow folder.", LogLevel::Warning},
  };
  EXPECT_EQ(lines, expected);
}

TEST(PrepareCases, LocalManagedIdentityTriggersAreWarnedAboutInByteOrder) {
  IsolatedConfig config;
  TempDir dir;
  write_file(dir / "package.json", "{}");
  // A provider id that no patch rule knows keeps the managed identity.
  write_file(dir / "connections.json", R"~({
  "serviceProviderConnections": {
    "blob": {
      "parameterSetName": "ManagedServiceIdentity",
      "parameterValues": {
        "blobStorageEndpoint": "@appsetting('Blob_ep')"
      },
      "serviceProvider": {
        "id": "/serviceProviders/azureblob"
      }
    }
  }
})~");
  write_file(dir / "local.settings.json", R"~({"Values":{"Blob_ep":"http://127.0.0.1:10000/devstoreaccount1"}})~");
  write_file(dir / "b-flow" / "workflow.json", trigger_workflow("blob", "missing"));
  write_file(dir / "A-flow" / "workflow.json", trigger_workflow("blob"));
  auto lines = prepare_project_for_func(dir.path());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      lines[0].text,
      "  ⚠ 2 workflow(s) have blob triggers using Managed Identity auth against Azurite — the trigger poller cannot "
      "authenticate and will never fire:");
  EXPECT_EQ(lines[1].text, "     • A-flow");
  EXPECT_EQ(lines[2].text, "     • b-flow");
  EXPECT_EQ(lines[3].text.size(), 183u);
  EXPECT_EQ(
      lines[3].text,
      "     Fix: in connections.json set parameterSetName: \"connectionString\" for the blob connection, then add "
      "<Name>_connectionString = \"UseDevelopmentStorage=true\" to local.settings.json.");

  // With nothing for the connection check to report the warning is not given.
  fs::remove_all(dir / "b-flow");
  EXPECT_TRUE(prepare_project_for_func(dir.path()).empty());
  EXPECT_EQ(find_local_msi_connections(dir.path()), (std::set<std::string>{"A-flow"}));
}

TEST(FindLocalMsi, EndpointReferenceForms) {
  TempDir dir;
  auto project = dir / "logic-apps";
  auto conn = [](const std::string& endpoint) {
    return R"~({"serviceProviderConnections":{"c":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{"accountEndpoint":")~" +
           endpoint + R"~("}}}})~";
  };
  write_file(project / "local.settings.json",
             R"~({"Values":{"X":"https://localhost:8081","Y":"https://x.documents.azure.com"}})~");
  write_file(project / "w" / "workflow.json", trigger_workflow("c"));
  write_file(project / "bad" / "workflow.json", "{");
  struct Case {
    std::string endpoint;
    bool found;
  };
  const Case cases[] = {
      {"@appsetting('X')", true},        {"@{appsetting('X')}", false}, {"@appsetting('Y')", false}, {"X", true},
      {"https://localhost:8081", false},
  };
  for (const auto& c : cases) {
    write_file(project / "connections.json", conn(c.endpoint));
    EXPECT_EQ(find_local_msi_connections(dir.path()).size(), c.found ? 1u : 0u) << c.endpoint;
  }
}

TEST(PrepareCorpus, SampleProjectIsPreparedAndRestoredByteForByte) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  IsolatedConfig config;
  const fs::path source = testing::corpus("logicappunit-samples");
  TempDir dir;
  const fs::path project = dir / "samples";
  fs::copy(source, project, fs::copy_options::recursive);
  const std::string original = read_file(project / "connections.json");

  const auto lines = prepare_project_for_func(project);
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "  ✅ Created missing package.json");
  EXPECT_EQ(texts[1], "  ✓ Saved pristine connections.json — restored on stop");
  EXPECT_EQ(texts[2], "  ✅ Fixed ARM template syntax in connections.json");
  const std::string patched = read_file(project / "connections.json");
  EXPECT_EQ(patched.find("@{appsetting("), std::string::npos);
  EXPECT_TRUE(parse_json(patched));
  EXPECT_EQ(read_file(project / ".vesk-cache" / "connections.json.original"), original);

  ASSERT_EQ(restore_connections_snapshot(project).value(), true);
  EXPECT_EQ(read_file(project / "connections.json"), original);
  // Every file of the sample other than the settings the step fills is as it was.
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), source);
    if (rel == "local.settings.json") continue;
    EXPECT_EQ(read_file(project / rel), read_file(e.path())) << rel;
  }
}

}  // namespace
}  // namespace corvane
