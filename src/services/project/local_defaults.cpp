#include "services/project/local_defaults.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "services/app/app_config.h"

namespace corvane {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kExactDefaults{{
    {"AzureWebJobsStorage", kStorageDevConnection},
    {"WORKFLOWS_LOCATION_NAME", "switzerlandnorth"},
    {"FUNCTIONS_WORKER_RUNTIME", "node"},
    {"AzureBlob_connectionString", kStorageDevConnection},
    {"DurnixBlob_connectionString", kStorageDevConnection},
    {"TallmarkBlob_connectionString", kStorageDevConnection},
    {"OrbenxBlob_connectionString", kStorageDevConnection},
    {"serviceBus_connectionString", kSbEmulatorConnectionString},
    {"AzureBlob_blobStorageEndpoint", kLocalBlobEndpoint},
    {"DurnixBlob_blobStorageEndpoint", kLocalBlobEndpoint},
    {"TallmarkBlob_blobStorageEndpoint", kLocalBlobEndpoint},
    {"OrbenxBlob_blobStorageEndpoint", kLocalBlobEndpoint},
}};

struct ManagedApi {
  std::string_view setting, api, connection;
};
constexpr std::array<ManagedApi, 6> kManagedApiSettings{{
    {"Teams_connectionUrl", "teams", "teams-local"},
    {"AcsEmail_connectionUrl", "acsemail", "acsemail-local"},
    {"Office365_connectionUrl", "office365", "office365-local"},
    {"Sharepoint_connectionUrl", "sharepointonline", "sharepoint-local"},
    {"Salesforce_connectionUrl", "salesforce", "salesforce-local"},
    {"LogAnalytics_connectionUrl", "azureloganalyticsdatacollector", "loganalytics-local"},
}};

constexpr std::string_view kFunctionPrefix = "azureFunction_";
constexpr std::string_view kTriggerUrlSuffix = "_triggerUrl";
constexpr std::string_view kTeamsChannelPrefix = "teams:channel:";
constexpr std::string_view kConnectionUrlSuffix = "_connectionUrl";
constexpr std::string_view kConnectionStringSuffix = "_connectionString";

std::string long_name_default(std::string_view name) {
  if (name.starts_with(kFunctionPrefix)) {
    if (name.ends_with("_appKey")) return std::string(kPlainPlaceholder);
    if (name.ends_with(kTriggerUrlSuffix)) {
      // Shorter names would have prefix and suffix overlap: the whole name stands in.
      if (name.size() < kFunctionPrefix.size() + kTriggerUrlSuffix.size()) return local_function_trigger_url(name);
      return local_function_trigger_url(
          name.substr(kFunctionPrefix.size(), name.size() - kFunctionPrefix.size() - kTriggerUrlSuffix.size()));
    }
  }
  if (name.ends_with("_Functions_BaseUrl") || name == "Functions_BaseUrl") return std::string(kLocalFunctionAppBase);
  if (name.ends_with("_Functions_Key")) return std::string(kPlainPlaceholder);
  if (name.starts_with(kTeamsChannelPrefix)) {
    std::string_view rest = name;
    while (rest.starts_with(kTeamsChannelPrefix)) rest.remove_prefix(kTeamsChannelPrefix.size());
    return "local-channel-" + replace_all(rest, ":", "-");
  }
  for (const auto& m : kManagedApiSettings) {
    if (name == m.setting) return managed_api_placeholder_url(m.api, m.connection);
  }
  if (name.ends_with(kConnectionUrlSuffix)) {
    std::string api = to_lower_unicode(name.substr(0, name.size() - kConnectionUrlSuffix.size()));
    if (api.ends_with("_url")) api.resize(api.size() - 4);
    return managed_api_placeholder_url(api, api + "-local");
  }
  return {};
}

}  // namespace

std::string local_sql_connection(std::string_view database) {
  return fmt::format(
      "Server=localhost,{};Database={};User Id=sa;Password={};Encrypt=false;TrustServerCertificate=true;",
      kLocalSqlPort, database, current_local_sql_password());
}

std::string current_cosmos_emulator_key() {
  auto key = load_app_config().cosmos_emulator_key;
  if (!key || trim(*key).empty()) return std::string(kCosmosEmulatorKey);
  return std::string(trim(*key));
}

std::string cosmos_emulator_connection() {
  return fmt::format("AccountEndpoint={};AccountKey={};", kCosmosEmulatorEndpoint, current_cosmos_emulator_key());
}

std::string local_function_trigger_url(std::string_view function) {
  return fmt::format("{}/api/{}", kLocalFunctionAppBase, function);
}

std::string managed_api_placeholder_url(std::string_view api, std::string_view connection) {
  return fmt::format("https://{}/apim/{}/{}/", kManagedApiPlaceholderHost, api, connection);
}

std::string local_default_for_setting(std::string_view name) {
  for (const auto& [setting, value] : kExactDefaults) {
    if (name == setting) return std::string(value);
  }

  const std::string upper = to_upper_unicode(name);
  const bool connection = contains(upper, "CONNECTION");
  if (contains(upper, "SERVICE_BUS") && connection) return std::string(kSbEmulatorConnectionString);
  if (contains(upper, "SQL") && connection) return local_sql_connection("master");
  if (contains(upper, "COSMOS") && connection) return cosmos_emulator_connection();
  if (contains(upper, "COSMOS") && (contains(upper, "ENDPOINT") || contains(upper, "URL"))) {
    return std::string(kCosmosEmulatorEndpoint);
  }

  if (name.size() >= 14) {
    if (auto value = long_name_default(name); !value.empty()) return value;
  } else if (name.size() == 13) {
    if (name == "Functions_Key") return std::string(kPlainPlaceholder);
    if (name == "teams:groupId") return "local-teams-group";
  }

  if (contains(to_lower_unicode(name), "connection")) return std::string(kSqlPlaceholderConnection);
  return {};
}

std::optional<std::string> sql_database_name_for(std::string_view name, const Json& local_settings) {
  if (!name.ends_with(kConnectionStringSuffix)) return std::nullopt;
  const std::string sibling =
      std::string(name.substr(0, name.size() - kConnectionStringSuffix.size())) + "_databaseName";
  if (!local_settings.is_object()) return std::nullopt;
  auto values = local_settings.find("Values");
  if (values == local_settings.end() || !values->is_object()) return std::nullopt;
  auto it = values->find(sibling);
  if (it == values->end() || !it->is_string()) return std::nullopt;
  std::string_view db = trim(it->get_ref<const std::string&>());
  if (db.empty()) return std::nullopt;
  return std::string(db);
}

std::string local_sql_connection_for(std::string_view name, const Json& local_settings) {
  const std::string upper = to_upper_unicode(name);
  if (contains(upper, "SQL") && contains(upper, "CONNECTION")) {
    if (auto db = sql_database_name_for(name, local_settings)) return local_sql_connection(*db);
  }
  return local_default_for_setting(name);
}

}  // namespace corvane
