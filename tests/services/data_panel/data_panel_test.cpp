#include "services/data_panel/data_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::corvane::testing::TempDir;
using ::corvane::testing::write_file;

// A workspace whose project folder holds the given connections.json and local.settings.json.
struct Workspace {
  TempDir dir;
  Workspace(const std::string& connections, const std::string& settings) {
    write_file(dir / "logic_apps/host.json", "{}");
    write_file(dir / "logic_apps/connections.json", connections);
    if (!settings.empty()) write_file(dir / "logic_apps/local.settings.json", settings);
  }
  const fs::path& root() const { return dir.path(); }
};

const char* kConnections = R"J({
  "serviceProviderConnections": {
    "blob_b": {
      "displayName": "Second blob",
      "parameterValues": { "blobStorageEndpoint": "@appsetting('Blob_ep')" },
      "serviceProvider": { "id": "/serviceProviders/AzureBlob" }
    },
    "blob_a": {
      "parameterValues": { "blobStorageEndpoint": "https://literal.blob.core.windows.net" },
      "serviceProvider": { "id": "/serviceProviders/AzureBlob" }
    },
    "blob_cs": {
      "parameterValues": { "connectionString": "@appsetting('Blob_cs')" },
      "serviceProvider": { "id": "/serviceProviders/AzureBlob" }
    },
    "blob_case": {
      "parameterValues": { "blobStorageEndpoint": "@appsetting('Blob_ep')" },
      "serviceProvider": { "id": "/serviceProviders/azureblob" }
    },
    "blob_open": {
      "parameterValues": { "blobStorageEndpoint": "@appsetting('Blob_ep" },
      "serviceProvider": { "id": "/serviceProviders/AzureBlob" }
    },
    "sb_literal": {
      "parameterValues": { "fullyQualifiedNamespace": "literal.servicebus.windows.net" },
      "serviceProvider": { "id": "/serviceProviders/serviceBus" }
    },
    "sb_ref": {
      "parameterValues": { "fullyQualifiedNamespace": "@appsetting('Sb_ns')" },
      "serviceProvider": { "id": "/serviceProviders/serviceBus" }
    },
    "sftp_b": {
      "displayName": "Partner drop",
      "parameterValues": {
        "sshHostAddress": "@appsetting('Sftp_host')",
        "username": "@appsetting('Sftp_user')",
        "password": "@appsetting('Sftp_pw')"
      },
      "serviceProvider": { "id": "/serviceProviders/Sftp" }
    },
    "sftp_a": {
      "parameterValues": { "sshHostAddress": "@appsetting('Sftp_host')", "username": 12 },
      "serviceProvider": { "id": "/serviceProviders/Sftp" }
    },
    "cosmos_cs": {
      "parameterValues": { "connectionString": "@appsetting('Cosmos_cs')" },
      "serviceProvider": { "id": "/serviceProviders/CosmosDB" }
    },
    "cosmos_space": {
      "parameterValues": { "connectionString": "@appsetting('Cosmos_cs_space')" },
      "serviceProvider": { "id": "/serviceproviders/documentdb" }
    },
    "cosmos_parts": {
      "parameterValues": {
        "accountEndpoint": "@appsetting('Cosmos_ep')",
        "accountKey": "@appsetting('Cosmos_plain_key')",
        "authenticationPolicy": { "credential": { "accountKey": "@appsetting('Cosmos_key')" } }
      },
      "serviceProvider": { "id": "/serviceProviders/AzureCosmosDB" }
    },
    "cosmos_literal": {
      "parameterValues": { "accountEndpoint": "https://literal:8081", "accountKey": "@appsetting('Cosmos_key" },
      "serviceProvider": { "id": "/serviceProviders/cosmosdb" }
    }
  }
})J";

const char* kSettings = R"J({
  "Values": {
    "Blob_ep": "http://127.0.0.1:10000/devstoreaccount1",
    "Sb_ns": "ns.servicebus.windows.net",
    "Sftp_host": "sftp.partner.example",
    "Sftp_user": "drop",
    "Sftp_pw": "secret-password",
    "Cosmos_cs": "AccountEndpoint=https://localhost:8081/;AccountKey=K1==;",
    "Cosmos_cs_space": "AccountEndpoint=https://e/; AccountKey=K2==",
    "Cosmos_ep": "https://parts:8081/",
    "Cosmos_key": "K3==",
    "Cosmos_plain_key": "unused",
    "AzureWebJobsStorage": " UseDevelopmentStorage=true "
  }
})J";

TEST(DataPanel, BlobConnections) {
  Workspace ws(kConnections, kSettings);
  EXPECT_THAT(
      list_blob_storage_connections(ws.root()),
      ElementsAre(BlobConnection{"blob_a", "blob_a", "https://literal.blob.core.windows.net", "", false},
                  BlobConnection{"blob_b", "Second blob", "Blob_ep", "http://127.0.0.1:10000/devstoreaccount1", true},
                  BlobConnection{"blob_open", "blob_open", "@appsetting('Blob_ep", "", false}));
  Workspace unset(kConnections, R"J({"Values":{}})J");
  auto blobs = list_blob_storage_connections(unset.root());
  ASSERT_EQ(blobs.size(), 3u);
  EXPECT_EQ(blobs[1].endpoint_setting, "Blob_ep");
  EXPECT_EQ(blobs[1].endpoint, "");
  EXPECT_FALSE(blobs[1].has_endpoint);
}

TEST(DataPanel, SftpConnectionsKeepOnlyThePasswordSettingName) {
  Workspace ws(kConnections, kSettings);
  EXPECT_THAT(list_sftp_connections(ws.root()),
              ElementsAre(SftpConnection{"sftp_a", "sftp_a", "Sftp_host", "", "", "sftp.partner.example", "", false},
                          SftpConnection{"sftp_b", "Partner drop", "Sftp_host", "Sftp_user", "Sftp_pw",
                                         "sftp.partner.example", "drop", true}));
}

TEST(DataPanel, CosmosConnections) {
  Workspace ws(kConnections, kSettings);
  EXPECT_THAT(
      list_cosmos_connections(ws.root()),
      ElementsAre(
          CosmosConnection{"cosmos_cs", "cosmos_cs", "https://localhost:8081/", "K1==", "Cosmos_cs", "Cosmos_cs"},
          CosmosConnection{"cosmos_literal", "cosmos_literal", "", "", std::nullopt, std::nullopt},
          CosmosConnection{"cosmos_parts", "cosmos_parts", "https://parts:8081/", "K3==", "Cosmos_ep", "Cosmos_key"},
          CosmosConnection{"cosmos_space", "cosmos_space", "https://e/", "", "Cosmos_cs_space", "Cosmos_cs_space"}));
}

TEST(DataPanel, NamespaceSettingAndWebJobsStorage) {
  Workspace ws(kConnections, kSettings);
  EXPECT_EQ(sb_namespace_setting_name(ws.root()), "Sb_ns");
  EXPECT_EQ(read_azure_webjobs_storage(ws.root()), " UseDevelopmentStorage=true ");
  Workspace none(R"J({"serviceProviderConnections":[]})J", "");
  EXPECT_EQ(sb_namespace_setting_name(none.root()), std::nullopt);
  EXPECT_EQ(read_azure_webjobs_storage(none.root()), "");
}

TEST(DataPanel, InvalidSettingsLeaveValuesEmpty) {
  Workspace ws(kConnections, "{ not json");
  auto blobs = list_blob_storage_connections(ws.root());
  ASSERT_EQ(blobs.size(), 3u);
  for (const auto& b : blobs) EXPECT_EQ(b.endpoint, "") << b.name;
  auto sftp = list_sftp_connections(ws.root());
  ASSERT_EQ(sftp.size(), 2u);
  EXPECT_EQ(sftp[1].host_setting, "Sftp_host");
  EXPECT_EQ(sftp[1].host, "");
  EXPECT_FALSE(sftp[1].ready);

  Workspace broken("{ nope", kSettings);
  EXPECT_TRUE(list_blob_storage_connections(broken.root()).empty());
  EXPECT_TRUE(list_sftp_connections(broken.root()).empty());
  EXPECT_TRUE(list_cosmos_connections(broken.root()).empty());
}

TEST(DataPanel, ResolveSettingRef) {
  const Json settings = Json::parse(R"J({"Values":{"A":"1","N":2,"":"empty-name"}})J");
  EXPECT_EQ(resolve_setting_ref(settings, "@appsetting('A')"), (std::pair<std::string, std::string>{"A", "1"}));
  EXPECT_EQ(resolve_setting_ref(settings, "@appsetting('N')"), (std::pair<std::string, std::string>{"N", ""}));
  EXPECT_EQ(resolve_setting_ref(settings, "@appsetting('')"), (std::pair<std::string, std::string>{"", "empty-name"}));
  EXPECT_EQ(resolve_setting_ref(settings, "A"), (std::pair<std::string, std::string>{"A", "1"}));
  EXPECT_EQ(resolve_setting_ref(nullptr, "@appsetting('A')"), (std::pair<std::string, std::string>{"A", ""}));
}

TEST(DataPanel, GatherCollectsEveryList) {
  Workspace ws(
      R"J({
    "serviceProviderConnections": {
      "sql": { "parameterSetName": "connectionString",
               "parameterValues": { "connectionString": "@appsetting('Sql_cs')" },
               "serviceProvider": { "id": "/serviceProviders/sql" } },
      "serviceBus": { "parameterValues": { "connectionString": "@appsetting('serviceBus_connectionString')" },
                      "serviceProvider": { "id": "/serviceProviders/serviceBus" } },
      "drop": { "parameterValues": { "sshHostAddress": "@appsetting('H')", "username": "@appsetting('U')" },
                "serviceProvider": { "id": "/serviceProviders/Sftp" } }
    }
  })J",
      R"J({"Values":{"Sql_cs":"Server=localhost,1433;Database=d","serviceBus_connectionString":"Endpoint=sb://localhost;",
                   "H":"h","U":"u","AzureWebJobsStorage":"UseDevelopmentStorage=true"}})J");
  write_file(ws.dir / "logic_apps/loader/workflow.json",
             R"J({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"parameters":{"queueName":"orders"},
               "serviceProviderConfiguration":{"connectionName":"serviceBus","serviceProviderId":"/serviceProviders/serviceBus"}}}},
               "actions":{"Insert":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"connectionName":"sql",
               "serviceProviderId":"/serviceProviders/sql"}}}}}})J");
  DataPanelConnections all = gather_data_panel_connections(ws.root());
  ASSERT_EQ(all.sql_connections.size(), 1u);
  EXPECT_EQ(all.sql_connections[0].connection_string, "Server=localhost,1433;Database=d");
  EXPECT_THAT(all.sql_workflows, ElementsAre("loader"));
  ASSERT_EQ(all.sb_queue_refs.size(), 1u);
  EXPECT_EQ(all.sb_queue_refs[0].queue, "orders");
  EXPECT_THAT(all.sb_queue_refs[0].trigger_workflows, ElementsAre("loader"));
  ASSERT_TRUE(all.sb_connection_settings);
  EXPECT_EQ(all.sb_connection_settings->first, "serviceBus_connectionString");
  ASSERT_EQ(all.sftp_connections.size(), 1u);
  EXPECT_TRUE(all.sftp_connections[0].ready);
  EXPECT_EQ(all.azure_webjobs_storage, "UseDevelopmentStorage=true");

  DataPanelConnections rest = gather_data_panel_connections_without_sftp(ws.root());
  EXPECT_TRUE(rest.sftp_connections.empty());
  rest.sftp_connections = all.sftp_connections;
  EXPECT_EQ(rest, all);
}

}  // namespace
}  // namespace corvane
