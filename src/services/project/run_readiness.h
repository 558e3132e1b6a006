#pragma once
// Whether a workflow can run against local services only: connections it uses that the
// project doesn't declare, empty settings (with or without a local default) and settings
// still pointing at a cloud service with their local replacement. Reads files only.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane {

// Where cloud values without a local service of their own are sent: the mock server.
inline constexpr std::string_view kMockBase = "http://127.0.0.1:7079";

struct DefaultFill {
  std::string connection;
  std::string setting;
  std::string value;  // the local default
  bool operator==(const DefaultFill&) const = default;
};

struct CloudRedirect {
  std::string setting;
  std::string cloud_value;  // the whole current value, for the fix; show redacted
  std::string local_value;
  bool operator==(const CloudRedirect&) const = default;
};

struct ManualSetting {
  std::string connection;
  std::string setting;
  bool operator==(const ManualSetting&) const = default;
};

struct ReadinessReport {
  std::string workflow;
  std::vector<DefaultFill> fill_defaults;
  std::vector<CloudRedirect> cloud_redirects;
  std::vector<ManualSetting> manual_settings;
  std::vector<std::string> missing_connections;

  // Nothing to fix: the workflow may run.
  bool ready() const;
  // The same report with every value's secrets hidden, for showing it; the fix keeps
  // using the full report.
  ReadinessReport redacted() const;
  bool operator==(const ReadinessReport&) const = default;
};

// The value names an Azure service (SQL Database, Cosmos DB, Service Bus, Storage, Key
// Vault, App Service), or is some other https address that is not local, not a
// placeholder and not a managed-API connection runtime URL.
bool points_at_cloud(std::string_view value);

// What replaces a cloud value locally: the local SQL connection (on the setting's
// `_databaseName` sibling, else "master"), the Cosmos DB or Service Bus emulator, the
// storage emulator, or else the mock base in place of the address's scheme and host (its
// path and query kept). `local_settings` is the parsed
// local.settings.json, null when unavailable.
std::string local_value_for_cloud(std::string_view setting, std::string_view value, const Json& local_settings);

// The readiness of the workflow in folder `workflow` of the project. Never fails: missing
// or broken files shorten the lists.
ReadinessReport check_run_readiness(const std::filesystem::path& root, const std::string& workflow);

// `text` with the values of AccountKey, SharedAccessKey, Password, sig and code (keys matched
// without regard to case, as `key=value` items of a connection string or URL query)
// replaced by "***".
std::string redact_secrets(std::string_view text);

}  // namespace corvane
