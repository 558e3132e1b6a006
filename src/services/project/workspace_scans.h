#pragma once
// Read-only scans over the project on disk: the workflows' first triggers, the connector
// kinds each workflow uses, the blob containers that triggers watch, where the blob
// endpoints point, and the JSON and source files under a folder. Every call reads afresh,
// skips whatever it can't read or parse, and reports no error.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "services/project/data_panel_connections.h"
#include "services/workflows/workflows.h"

namespace corvane {

// A kind of connector a workflow uses, as a small code.
enum class ConnectorKind : std::uint8_t {
  ServiceBus = 0,
  Blob = 1,
  Cosmos = 2,
  Sql = 3,
  Sftp = 4,
  EventGrid = 5,
  Http = 6,
};

// The start-up checklist's line for an environment, such as
// "✓ Environment: Local (all services → Azurite)".
std::string_view storage_environment_line(StorageEnvironment env);

struct SourceFile {
  std::string name;  // file name
  std::string path;  // full path
  std::string ext;   // extension without the dot
  bool operator==(const SourceFile&) const = default;
};

// One entry per workflow folder of the workspace's project folder, with its first
// trigger's name ("manual" without one), type ("Unknown" unless a string) and
// service-provider id; sorted by Unicode-lower-cased name (stable).
// The scans below share what they read of each workflow.json until the file changes.
// Forgets all of it (for measuring a first read).
void drop_workflow_facts_cache();

std::vector<WorkflowItem> scan_workflow_triggers(const std::filesystem::path& root);

// Workflow name → service-provider id of its first trigger, for triggers that have one.
std::unordered_map<std::string, std::string> map_workflow_trigger_providers(const std::filesystem::path& root);

// Workflow name → the distinct connector kinds found anywhere in its workflow.json, ascending.
std::unordered_map<std::string, std::vector<ConnectorKind>> collect_workflow_connector_chips(
    const std::filesystem::path& root);

// Adds to `kinds` the connector kinds found in `value` and everything below it.
void connector_chip_kind(const Json& value, std::set<ConnectorKind>& kinds);

// (blob path or container, workflow name) for every workflow whose first trigger names
// one, sorted by workflow name in byte order (stable).
std::vector<std::pair<std::string, std::string>> list_blob_trigger_containers(const std::filesystem::path& root);

// Where the "*_blobStorageEndpoint" settings of local.settings.json point.
StorageEnvironment detect_storage_environment(const std::filesystem::path& root);

// True when the value targets the local storage emulator: it holds "127.0.0.1:10000" or
// "localhost:10000" (exactly), or "usedevelopmentstorage=true" in any letter case.
bool is_local_storage_endpoint(std::string_view value);

// Appends every file with the extension "json" (lower case) in `folder` and three levels
// of sub-folders below it, depth first in listing order. Callers pass depth 0.
void collect_json_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// The .java, .cs, .py, .js and .ts files in `folder` and its sub-folders (skipping .git,
// target, __pycache__ and node_modules), sorted by file name in byte order (stable).
std::vector<SourceFile> list_source_files(const std::filesystem::path& folder);

// The walk behind list_source_files. Folder links are followed; a folder already seen
// (same device and inode) is not walked again, so a link back into the tree ends.
void collect_source_files(const std::filesystem::path& folder, const std::vector<std::string>& extensions,
                          std::vector<SourceFile>& out);

}  // namespace corvane
