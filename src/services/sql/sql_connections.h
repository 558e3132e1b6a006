#pragma once
// The project's SQL connections (connections.json with their settings from
// local.settings.json), the workflows that use them, and a TCP test of their host.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class SqlAuthKind { ManagedServiceIdentity, ConnectionString, Other };

// "MSI", "ConnStr" or "?".
const char* sql_auth_label(SqlAuthKind kind);

struct SqlConnectionTarget {
  std::string name;
  std::string server;
  std::string database{};
  std::string connection_string{};
  std::optional<std::string> server_setting;
  std::optional<std::string> database_setting{};
  std::optional<std::string> connection_string_setting{};
  SqlAuthKind auth = SqlAuthKind::Other;
  bool operator==(const SqlConnectionTarget&) const = default;
};

struct SqlProbeResult {
  bool ok = false;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::string> error;
};

// The SQL connections of the workspace's project, sorted by name. Never fails.
std::vector<SqlConnectionTarget> resolve_sql_connections(const std::string& workspace_root);

// Folder names of the workflows whose workflow.json mentions a SQL connection's name.
std::set<std::string> list_sql_workflows(const std::string& workspace_root);

// The host of a connection string's Server= or Data Source= part, as written.
std::optional<std::string> parse_sql_server_host(std::string_view connection_string);

// Blocking: resolves the host and opens a TCP connection to its first address (5 s).
SqlProbeResult probe_sql_host(const std::string& host, std::uint16_t port);

}  // namespace corvane
