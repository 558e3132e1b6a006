#include "services/project/run_readiness.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "services/project/connection_diag.h"
#include "services/project/local_defaults.h"
#include "services/project/local_settings.h"
#include "common/utils.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Azure's public DNS suffixes of the services that have a local stand-in or go to the mock.
constexpr std::string_view kSqlDomain = ".database.windows.net";
constexpr std::string_view kCosmosDomain = ".documents.azure.com";
constexpr std::string_view kServiceBusDomain = ".servicebus.windows.net";
constexpr std::string_view kStorageDomain = ".core.windows.net";
constexpr std::string_view kKeyVaultDomain = ".vault.azure.net";
constexpr std::string_view kAppServiceDomain = ".azurewebsites.net";
constexpr std::array kCloudDomains{kSqlDomain, kCosmosDomain, kServiceBusDomain, kKeyVaultDomain, kAppServiceDomain};
// A storage account's connection string names the domain after "=", without the dot.
constexpr std::string_view kStorageSuffixItem = "endpointsuffix=core.windows.net";
// Managed-API connection runtime URLs keep pointing there; they are never redirected.
constexpr std::string_view kManagedApiDomain = "azure-apihub.net";

bool names_storage(std::string_view lower) {
  return contains(lower, kStorageDomain) || contains(lower, kStorageSuffixItem);
}

// The mock base in place of an address's scheme and host: the base path (and any query)
// stays, so that calls built as the setting plus a relative path keep their shape. A
// value that isn't an http(s) address gets the bare mock base.
std::string mock_address_for(std::string_view value) {
  auto scheme = value.find("://");
  if (scheme == std::string_view::npos) return std::string(kMockBase);
  auto name = to_lower_ascii(value.substr(0, scheme));
  if (name != "https" && name != "http") return std::string(kMockBase);
  auto rest = value.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  if (end == std::string_view::npos) return std::string(kMockBase);
  return std::string(kMockBase) + std::string(rest.substr(end));
}

// The workflow definition's raw text; empty when it can't be read.
std::string workflow_text(const fs::path& project, const std::string& workflow) {
  auto text = read_file(project / workflow / "workflow.json");
  return text ? std::move(*text) : std::string();
}

std::string string_value(const Json& settings, const std::string& name) {
  const Json& v = json_member(json_member(settings, "Values"), name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

void add_settings_to_fill(const fs::path& root, const std::string& workflow, ReadinessReport& report) {
  const Json settings = parse_json_or_null(read_local_settings_text(root).value_or(""));
  for (auto& [connection, setting] : find_empty_connection_settings(root, workflow)) {
    std::string value = local_sql_connection_for(setting, settings);
    if (value.empty()) {
      report.manual_settings.push_back({std::move(connection), std::move(setting)});
    } else {
      report.fill_defaults.push_back({std::move(connection), std::move(setting), std::move(value)});
    }
  }
}

void add_cloud_redirects(const fs::path& project, const std::string& workflow, ReadinessReport& report) {
  const std::string text = workflow_text(project, workflow);
  if (text.empty()) return;
  const Json connections = read_json_or_null(project / "connections.json");
  const Json settings = read_json_or_null(project / "local.settings.json");
  const std::set<std::string> used = connection_names_in(text);

  std::vector<std::string> refs;
  const Json& spc = json_member(connections, "serviceProviderConnections");
  if (spc.is_object()) {
    for (const auto& [name, conn] : spc.items()) {
      if (used.contains(name)) collect_appsetting_refs(json_member(conn, "parameterValues"), refs);
    }
  }
  std::set<std::string> seen;
  for (const auto& setting : refs) {
    if (!seen.insert(setting).second) continue;
    std::string value = string_value(settings, setting);
    if (!points_at_cloud(value)) continue;
    std::string local = local_value_for_cloud(setting, value, settings);
    report.cloud_redirects.push_back({setting, std::move(value), std::move(local)});
  }
  std::stable_sort(report.cloud_redirects.begin(), report.cloud_redirects.end(), [](const auto& a, const auto& b) {
    return std::tie(a.setting, a.cloud_value, a.local_value) < std::tie(b.setting, b.cloud_value, b.local_value);
  });
}

void add_missing_connections(const fs::path& project, const std::string& workflow, ReadinessReport& report) {
  const std::string text = workflow_text(project, workflow);
  if (text.empty()) return;
  const Json connections = read_json_or_null(project / "connections.json");
  std::set<std::string> declared;
  for (const char* section : {"serviceProviderConnections", "managedApiConnections", "functionConnections"}) {
    const Json& members = json_member(connections, section);
    if (!members.is_object()) continue;
    for (const auto& [name, conn] : members.items()) {
      (void)conn;
      declared.insert(name);
    }
  }
  for (const auto& name : connection_names_in(text)) {
    if (!declared.contains(name)) report.missing_connections.push_back(name);
  }
}

// The workflow names one folder of the project, never a path out of it.
bool is_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Secret items of connection strings and URL queries.
constexpr std::array<std::string_view, 5> kSecretKeys{"AccountKey", "SharedAccessKey", "Password", "sig", "code"};

bool starts_item(char c) {
  return c == ';' || c == '?' || c == '&' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
}

// Where the value starting at `pos` ends: past its closing quote when quoted, else at
// the item separator (";", and "&" too in a query's sig).
std::size_t value_end(std::string_view text, std::size_t pos, bool query_item) {
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
    const auto close = text.find(text[pos], pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  const std::string_view stops = query_item ? std::string_view(";&#\"' \t\r\n") : std::string_view(";");
  const auto end = text.find_first_of(stops, pos);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

bool ReadinessReport::ready() const {
  return fill_defaults.empty() && cloud_redirects.empty() && manual_settings.empty() && missing_connections.empty();
}

ReadinessReport ReadinessReport::redacted() const {
  ReadinessReport out = *this;
  for (auto& fill : out.fill_defaults) fill.value = redact_secrets(fill.value);
  for (auto& redirect : out.cloud_redirects) {
    redirect.cloud_value = redact_secrets(redirect.cloud_value);
    redirect.local_value = redact_secrets(redirect.local_value);
  }
  return out;
}

bool points_at_cloud(std::string_view value) {
  const std::string lower = to_lower_unicode(value);
  for (auto domain : kCloudDomains) {
    if (contains(lower, domain)) return true;
  }
  if (names_storage(lower)) return true;
  if (contains(lower, kManagedApiDomain)) return false;
  if (!lower.starts_with("https://")) return false;
  return !contains(lower, "localhost") && !contains(lower, "127.0.0.1") && !contains(lower, "placeholder");
}

std::string local_value_for_cloud(std::string_view setting, std::string_view value, const Json& local_settings) {
  const auto database = sql_database_name_for(setting, local_settings);
  const std::string lower = to_lower_unicode(value);
  if (contains(lower, kSqlDomain)) return local_sql_connection(database.value_or("master"));
  if (contains(lower, kCosmosDomain)) return cosmos_emulator_connection();
  if (contains(lower, kServiceBusDomain)) return std::string(kSbEmulatorConnectionString);
  if (names_storage(lower)) return std::string(kStorageDevConnection);
  return mock_address_for(value);
}

ReadinessReport check_run_readiness(const fs::path& root, const std::string& workflow) {
  ReadinessReport report;
  report.workflow = workflow;
  if (!is_folder_name(workflow)) return report;
  const fs::path project = resolve_project_dir(root);
  add_settings_to_fill(root, workflow, report);
  add_cloud_redirects(project, workflow, report);
  add_missing_connections(project, workflow, report);
  return report;
}

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (i == 0 || starts_item(text[i - 1])) {
      std::size_t eq = i;
      while (eq < text.size() && is_key_char(text[eq])) ++eq;
      if (eq < text.size() && text[eq] == '=' && eq > i) {
        const std::string_view key = trim(text.substr(i, eq - i));
        const bool secret = std::any_of(kSecretKeys.begin(), kSecretKeys.end(),
                                        [&](std::string_view k) { return iequals_ascii(key, k); });
        if (secret) {
          std::size_t start = eq + 1;
          while (start < text.size() && text[start] == ' ') ++start;
          const std::size_t end = value_end(text, start, iequals_ascii(key, "sig") || iequals_ascii(key, "code"));
          out.append(text.substr(i, start - i));
          if (end > start) out += "***";
          i = end;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace corvane
