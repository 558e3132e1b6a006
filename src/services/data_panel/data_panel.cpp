#include "services/data_panel/data_panel.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "services/project/connection_diag.h"
#include "services/project/setup_manager.h"
#include "core/json.h"
#include "common/utils.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// connections.json of the workspace's project, parsed; none when it can't be read or is
// not JSON.
std::optional<Json> read_connections(const fs::path& project) {
  auto text = read_file(project / "connections.json");
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The string value of setting `name` in Values; empty when there is none.
std::string setting_value(const Json& settings, const std::string& name) {
  return text_or_empty(json_member(json_member(settings, "Values"), name.c_str()));
}

struct Connection {
  const std::string& name;
  const Json& value;
  std::string display_name() const {
    const Json& d = json_member(value, "displayName");
    return d.is_string() ? d.get<std::string>() : name;
  }
  const Json& param(const char* key) const { return json_member(json_member(value, "parameterValues"), key); }
};

// Calls `visit` for each service-provider connection, in file order, whose provider id
// passes `select`.
template <class Select, class Visit>
void for_each_connection(const Json& connections, Select&& select, Visit&& visit) {
  const Json& spc = json_member(connections, "serviceProviderConnections");
  if (!spc.is_object()) return;
  for (auto it = spc.begin(); it != spc.end(); ++it) {
    const Json& id = json_member(json_member(it.value(), "serviceProvider"), "id");
    if (!id.is_string() || !select(id.get_ref<const std::string&>())) continue;
    visit(Connection{it.key(), it.value()});
  }
}

template <class T>
void sort_by_name(std::vector<T>& v) {
  std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.name < b.name; });
}

// The text part after `prefix` of the first ";"-separated part that starts with it.
std::string connection_string_part(std::string_view cs, std::string_view prefix) {
  for (std::string_view part : split(cs, ";")) {
    if (part.starts_with(prefix)) return std::string(part.substr(prefix.size()));
  }
  return {};
}

// A login value from the project's settings must not become an ssh option or split into
// several arguments.
bool safe_ssh_word(std::string_view s) {
  if (s.starts_with('-')) return false;
  for (std::size_t i = 0; i < s.size();) {
    Utf8Step step = utf8_next(s, i);
    i += step.len;
    if (!step.cp) continue;
    char32_t c = *step.cp;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || is_unicode_space(c)) return false;
  }
  return true;
}

// A new empty file in the temporary folder, removed with this object.
class ThrowAwayFile {
 public:
  ThrowAwayFile() {
    std::string tmpl = (platform::temp_dir() / "corvane-known-hosts-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = tmpl;
    }
  }
  ~ThrowAwayFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ThrowAwayFile(const ThrowAwayFile&) = delete;
  ThrowAwayFile& operator=(const ThrowAwayFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

DataPanelConnections gather(const fs::path& root, bool with_sftp) {
  DataPanelConnections out;
  const std::set<std::string> sql_workflows = list_sql_workflows(root.string());
  out.sql_workflows.insert(sql_workflows.begin(), sql_workflows.end());
  const std::set<std::string> msi_workflows = find_local_msi_connections(root);
  out.msi_workflows.insert(msi_workflows.begin(), msi_workflows.end());
  out.sql_connections = resolve_sql_connections(root.string());
  auto [ns, refs] = scan_sb_queue_refs(root);
  out.sb_namespace = std::move(ns);
  out.sb_queue_refs = std::move(refs);
  out.sb_namespace_setting = sb_namespace_setting_name(root);
  out.sb_connection_settings = find_sb_connection_settings(root);
  if (with_sftp) out.sftp_connections = list_sftp_connections(root);
  out.blob_connections = list_blob_storage_connections(root);
  out.cosmos_connections = list_cosmos_connections(root);
  out.azure_webjobs_storage = read_azure_webjobs_storage(root);
  return out;
}

}  // namespace

DataPanelConnections gather_data_panel_connections(const fs::path& root) { return gather(root, true); }

DataPanelConnections gather_data_panel_connections_without_sftp(const fs::path& root) { return gather(root, false); }

std::string read_azure_webjobs_storage(const fs::path& root) {
  const Json settings = read_json_or_null(resolve_project_dir(root) / "local.settings.json");
  return setting_value(settings, "AzureWebJobsStorage");
}

std::pair<std::string, std::string> resolve_setting_ref(const Json& settings, std::string_view parameter) {
  std::string name = appsetting_ref_name(parameter).value_or(std::string(parameter));
  std::string value = setting_value(settings, name);
  return {std::move(name), std::move(value)};
}

std::vector<BlobConnection> list_blob_storage_connections(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  auto connections = read_connections(project);
  if (!connections) return {};
  const Json settings = read_json_or_null(project / "local.settings.json");
  std::vector<BlobConnection> out;
  for_each_connection(
      *connections, [](const std::string& id) { return id == "/serviceProviders/AzureBlob"; },
      [&](const Connection& c) {
        const Json& ep = c.param("blobStorageEndpoint");
        if (!ep.is_string()) return;
        auto [setting, value] = resolve_setting_ref(settings, ep.get_ref<const std::string&>());
        BlobConnection b{c.name, c.display_name(), std::move(setting), std::move(value), false};
        b.has_endpoint = !b.endpoint.empty();
        out.push_back(std::move(b));
      });
  sort_by_name(out);
  return out;
}

std::optional<std::string> sb_namespace_setting_name(const fs::path& root) {
  auto connections = read_connections(resolve_project_dir(root));
  if (!connections) return std::nullopt;
  std::optional<std::string> found;
  for_each_connection(
      *connections, [](const std::string& id) { return id == "/serviceProviders/serviceBus"; },
      [&](const Connection& c) {
        if (found) return;
        const Json& ns = c.param("fullyQualifiedNamespace");
        if (ns.is_string()) found = appsetting_ref_name(ns.get_ref<const std::string&>());
      });
  return found;
}

std::vector<SftpConnection> list_sftp_connections(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  auto connections = read_connections(project);
  if (!connections) return {};
  const Json settings = read_json_or_null(project / "local.settings.json");
  std::vector<SftpConnection> out;
  for_each_connection(
      *connections, [](const std::string& id) { return id == "/serviceProviders/Sftp"; },
      [&](const Connection& c) {
        auto resolve = [&](const char* key) {
          const Json& p = c.param(key);
          return p.is_string() ? resolve_setting_ref(settings, p.get_ref<const std::string&>())
                               : std::pair<std::string, std::string>{};
        };
        SftpConnection s{c.name, c.display_name(), {}, {}, {}, {}, {}, false};
        std::tie(s.host_setting, s.host) = resolve("sshHostAddress");
        std::tie(s.user_setting, s.user) = resolve("username");
        s.password_setting = resolve("password").first;
        s.ready = !s.host.empty() && !s.user.empty();
        out.push_back(std::move(s));
      });
  sort_by_name(out);
  return out;
}

std::vector<CosmosConnection> list_cosmos_connections(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  auto connections = read_connections(project);
  if (!connections) return {};
  const Json settings = read_json_or_null(project / "local.settings.json");
  auto reference = [](const Json& p) -> std::optional<std::string> {
    return p.is_string() ? appsetting_ref_name(p.get_ref<const std::string&>()) : std::nullopt;
  };
  std::vector<CosmosConnection> out;
  for_each_connection(
      *connections,
      [](const std::string& id) {
        const std::string lower = to_lower_unicode(id);
        return lower == "/serviceproviders/cosmosdb" || lower == "/serviceproviders/documentdb" ||
               lower == "/serviceproviders/azurecosmosdb";
      },
      [&](const Connection& c) {
        CosmosConnection k{c.name, c.display_name(), {}, {}, std::nullopt, std::nullopt};
        if (auto cs_setting = reference(c.param("connectionString"))) {
          const std::string cs = setting_value(settings, *cs_setting);
          k.endpoint = connection_string_part(cs, "AccountEndpoint=");
          k.account_key = connection_string_part(cs, "AccountKey=");
          k.endpoint_setting = k.key_setting = *cs_setting;
        } else {
          if (auto ep = reference(c.param("accountEndpoint"))) {
            k.endpoint = setting_value(settings, *ep);
            k.endpoint_setting = std::move(*ep);
          }
          const Json& policy_key =
              json_member(json_member(c.param("authenticationPolicy"), "credential"), "accountKey");
          const Json& key_param = policy_key.is_string() ? policy_key : c.param("accountKey");
          if (auto key = reference(key_param)) {
            k.account_key = setting_value(settings, *key);
            k.key_setting = std::move(*key);
          }
        }
        out.push_back(std::move(k));
      });
  sort_by_name(out);
  return out;
}

SftpLoginResult check_sftp_login(std::string_view host, std::string_view user, const SshProbeOptions& options) {
  using Kind = SftpLoginResult::Kind;
  if (host.empty() || user.empty()) return {Kind::NotConfigured, {}};
  if (!safe_ssh_word(host)) {
    return {Kind::Failed, "not a usable SSH host: it starts with \"-\" or holds blanks or control characters"};
  }
  if (!safe_ssh_word(user)) {
    return {Kind::Failed, "not a usable SSH user name: it starts with \"-\" or holds blanks or control characters"};
  }

  const char* env_path = std::getenv("PATH");
  const std::string search = options.search_path.value_or(env_path ? env_path : "");
  auto program = platform::find_executable(options.program, search);
  if (!program) return {Kind::Failed, format("ssh not found: {}", std::strerror(ENOENT))};

  ThrowAwayFile known_hosts;
  if (known_hosts.path().empty()) {
    return {Kind::Failed, format("could not create a temporary known-hosts file: {}", std::strerror(errno))};
  }
  platform::Command cmd;
  cmd.program = program->string();
  cmd.args = {"-o",  "BatchMode=yes",
              "-o",  "ConnectTimeout=4",
              "-o",  "StrictHostKeyChecking=accept-new",
              "-o",  "UserKnownHostsFile=" + known_hosts.path(),
              "-o",  "PasswordAuthentication=no",
              "-p",  std::to_string(options.port),
              "-l",  std::string(user),
              "--",  std::string(host),
              "exit"};
  auto run = platform::run_capture(std::move(cmd), options.time_limit);
  if (!run) {
    if (run.error().starts_with("no answer within")) return {Kind::Failed, "ssh: " + run.error()};
    return {Kind::Failed, format("ssh not found: {}", run.error())};
  }
  if (run->exit_code == 0) return {Kind::Reachable, {}};

  const std::string err = decode_utf8_lossy(run->err);
  const std::string lower = to_lower_unicode(err);
  if (contains_any(lower, {"permission denied", "publickey", "authentication failed"})) {
    return {Kind::AuthRefused, {}};
  }
  if (contains_any(lower, {"connection refused", "no route", "timed out", "could not resolve"})) {
    return {Kind::Failed, std::string(trim(lower))};
  }
  // ssh exits with 255 on an error of its own; any other code is the remote command's, so
  // the login went through (an SFTP-only account refusing "exit", for one).
  if (run->exit_code != 255) return {Kind::Reachable, {}};
  std::string text(trim(err));
  if (text.empty()) text = format("ssh exited with code {}", run->exit_code);
  return {Kind::Failed, std::move(text)};
}

}  // namespace corvane
