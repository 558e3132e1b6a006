#pragma once
// Whether the project has its settings file, a template for it, or settings still
// missing; what the project window's setup banners show.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvane {

namespace setup_state {
struct NoSettings {
  bool operator==(const NoSettings&) const = default;
};
struct TemplateAvailable {
  bool operator==(const TemplateAvailable&) const = default;
};
// AzureWebJobsStorage still names a cloud account and switching it to the emulator failed.
struct RemoteStorage {
  bool operator==(const RemoteStorage&) const = default;
};
struct NeedsValues {
  std::vector<std::string> need_value;  // present but empty or holding "TODO"
  std::vector<std::string> missing;     // referenced by connections.json, not in Values
  bool operator==(const NeedsValues&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
}  // namespace setup_state

using SetupState = std::variant<setup_state::NoSettings, setup_state::TemplateAvailable, setup_state::RemoteStorage,
                                setup_state::NeedsValues, setup_state::Ready>;

// The settings document written when a project has no local.settings.json (345 bytes).
inline constexpr const char* kDefaultLocalSettings = "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n"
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
std::string auto_detect_azure_settings(const std::filesystem::path& root,
                                       const std::optional<std::string>& subscription_id,
                                       const std::string& resource_group, const std::optional<std::string>& site_name);

// Setting names connections.json names in appsetting expressions, each once, in order.
std::vector<std::string> appsetting_references(const Json& connections);

}  // namespace corvane
