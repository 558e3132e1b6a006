#pragma once
// Getting a project ready for `func start`: package.json, connections.json for local
// use (with its committed copy kept for the stop), empty settings filled with local
// defaults, and warnings about what can't be repaired here.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane {

// One report line of the preparation; level as in the console log (0 info, 1 success, 2 warn).
struct PrepareLine {
  std::string text;
  int level = 0;
  bool operator==(const PrepareLine&) const = default;
};

// The package.json written when a project has none (71 bytes).
inline constexpr const char* kDefaultPackageJson =
    "{\n  \"name\": \"logic-apps\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {}\n}\n";

// Blocking; never stops the start: every finding is a line.
std::vector<PrepareLine> prepare_project_for_func(const std::filesystem::path& project_dir);

// Workflow folders whose triggers use a managed-identity connection whose endpoint
// setting points at 127.0.0.1 or localhost. Takes a workspace root or project folder.
std::set<std::string> find_local_msi_connections(const std::filesystem::path& root);

}  // namespace corvane

// ---- How far a project is set up, and bringing it there ----
#include <optional>
#include <variant>

#include "services/setup_state.h"

namespace corvane {


// The settings document written when a project has no local.settings.json (345 bytes).
inline constexpr const char* kDefaultLocalSettings =
    "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n"
    "    \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\",\n"
    "    \"AzureWebJobsSecretStorageType\": \"Files\",\n"
    "    \"FUNCTIONS_WORKER_RUNTIME\": \"node\",\n"
    "    \"WEBSITE_SITE_NAME\": \"\",\n"
    "    \"WORKFLOWS_SUBSCRIPTION_ID\": \"\",\n"
    "    \"WORKFLOWS_RESOURCE_GROUP_NAME\": \"\",\n"
    "    \"WORKFLOWS_LOCATION_NAME\": \"switzerlandnorth\"\n  }\n}";
// The package.json that setup writes where there is none (70 bytes, no final line end).
inline constexpr const char* kSetupPackageJson =
    "{\n  \"name\": \"logic-apps\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {}\n}";

// All take the workspace root and block. detect_setup_state may rewrite a cloud
// AzureWebJobsStorage to the local emulator.
SetupState detect_setup_state(const std::filesystem::path& root);
std::expected<void, std::string> init_settings_from_template(const std::filesystem::path& root);
std::expected<void, std::string> create_default_settings(const std::filesystem::path& root);
// Report lines joined with "\n"; every problem is a line or passed over.
std::string auto_detect_azure_settings(const std::filesystem::path& root, const std::optional<std::string>& subscription_id,
                                       const std::string& resource_group, const std::optional<std::string>& site_name);

// Setting names connections.json names in appsetting expressions, each once, in order.
std::vector<std::string> appsetting_references(const Json& connections);

}  // namespace corvane
