/*
 * Joins two project files to describe the SQL connections, then finds the workflow folders that
 * mention them. resolve_sql_connections picks the SQL entries out of connections.json and fills in
 * their values from the "Values" object of local.settings.json, while list_sql_workflows needs
 * just the entry names and searches each workflow.json for them as plain text. Both read the disk
 * on each call and share no state, and a file that can't be read or parsed leads to fewer or
 * emptier results, not to an error.
 */
#include "services/project_sql_connections.h"

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/json.h"
#include "core/utf8.h"
#include "services/connection_diag.h"
#include "utils.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// A missing member and a non-object parent both give the shared null, so calls can be nested
// without a check at each level. The result refers into `v`, which must outlive it.
const Json& member(const Json& v, const char* name) {
  static const Json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(name);
  return it == v.end() ? kNull : *it;
}

std::optional<Json> read_json(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

bool is_sql_connection(const Json& connection) {
  const Json& id = member(member(connection, "serviceProvider"), "id");
  return id.is_string() && id.get_ref<const std::string&>() == "/serviceProviders/sql";
}

// None for a missing or non-string value, which `lookup` then turns into an empty string.
std::optional<std::string> reference(const Json& v) {
  return v.is_string() ? appsetting_ref_name(v.get_ref<const std::string&>()) : std::nullopt;
}

}  // namespace

std::vector<SqlConnectionTarget> resolve_sql_connections(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  auto connections = read_json(project / "connections.json");
  if (!connections) return {};
  Json values = Json::object();
  if (auto settings = read_json(project / "local.settings.json")) {
    // Without a usable "Values" object `values` stays an empty object: the connections are still
    // listed, with their setting names but empty values.
    if (const Json& v = member(*settings, "Values"); v.is_object()) values = v;
  }
  auto lookup = [&](const std::optional<std::string>& name) {
    if (!name) return std::string();
    const Json& v = member(values, name->c_str());
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  const Json& spc = member(*connections, "serviceProviderConnections");
  if (!spc.is_object()) return {};
  std::vector<SqlConnectionTarget> out;
  for (auto it = spc.begin(); it != spc.end(); ++it) {
    if (!is_sql_connection(it.value())) continue;
    SqlConnectionTarget t;
    t.name = it.key();
    const Json& set = member(it.value(), "parameterSetName");
    const std::string set_name = set.is_string() ? set.get<std::string>() : std::string();
    const Json& params = member(it.value(), "parameterValues");
    // An entry with any other set name, or none, is still listed; its auth kind and setting names
    // keep their defaults.
    if (set_name == "connectionString") {
      t.auth = SqlAuthKind::ConnectionString;
      t.connection_string_setting = reference(member(params, "connectionString"));
    } else if (set_name == "ManagedServiceIdentity") {
      t.auth = SqlAuthKind::ManagedServiceIdentity;
      t.server_setting = reference(member(params, "serverName"));
      t.database_setting = reference(member(params, "databaseName"));
    }
    t.server = lookup(t.server_setting);
    t.database = lookup(t.database_setting);
    t.connection_string = lookup(t.connection_string_setting);
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::set<std::string> list_sql_workflows(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  auto connections = read_json(project / "connections.json");
  if (!connections) return {};
  const Json& spc = member(*connections, "serviceProviderConnections");
  if (!spc.is_object()) return {};
  std::vector<std::string> names;
  for (auto it = spc.begin(); it != spc.end(); ++it) {
    if (is_sql_connection(it.value())) names.push_back(it.key());
  }
  std::set<std::string> out;
  if (names.empty()) return out;
  std::error_code ec;
  fs::directory_iterator dir(project, ec);
  if (ec) return out;
  for (; dir != fs::directory_iterator(); dir.increment(ec)) {
    if (ec) break;
    auto text = read_file(dir->path() / "workflow.json");
    if (!text) continue;
    const std::string folder = dir->path().filename().native();
    if (!is_valid_utf8(folder)) continue;
    // A substring test on the raw text, not on parsed JSON: a connection named "sql" also matches
    // a workflow that holds just "sql-orders".
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return text->find(n) != std::string::npos; })) {
      out.insert(folder);
    }
  }
  return out;
}

}  // namespace corvane
