#include "services/sql/sql_connections.h"

#include "core/fs.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "core/utf8.h"
#include "common/utils.h"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSqlProvider = "/serviceProviders/sql";

// The entries of serviceProviderConnections whose provider is the built-in SQL one.
std::vector<std::pair<std::string, const Json*>> sql_entries(const Json& connections) {
  std::vector<std::pair<std::string, const Json*>> out;
  if (!connections.is_object()) return out;
  auto section = connections.find("serviceProviderConnections");
  if (section == connections.end() || !section->is_object()) return out;
  for (const auto& [name, entry] : section->items()) {
    if (!entry.is_object()) continue;
    auto provider = entry.find("serviceProvider");
    if (provider == entry.end() || !provider->is_object()) continue;
    auto id = provider->find("id");
    if (id != provider->end() && id->is_string() && id->get<std::string>() == kSqlProvider)
      out.emplace_back(name, &entry);
  }
  return out;
}

// The setting named by "@appsetting('NAME')", if the value is such a reference.
std::optional<std::string> setting_reference(const Json& params, const char* member) {
  if (!params.is_object()) return std::nullopt;
  auto v = params.find(member);
  if (v == params.end() || !v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  if (s.size() < 15 || !s.starts_with("@appsetting('") || !s.ends_with("')")) return std::nullopt;
  return s.substr(13, s.size() - 15);
}

std::string lookup(const Json& values, const std::optional<std::string>& name) {
  if (!name) return {};
  auto v = values.find(*name);
  if (v == values.end() || !v->is_string()) return {};
  return v->get<std::string>();
}

std::string os_error_text(int err) { return std::strerror(err); }

}  // namespace

const char* sql_auth_label(SqlAuthKind kind) {
  switch (kind) {
    case SqlAuthKind::ManagedServiceIdentity: return "MSI";
    case SqlAuthKind::ConnectionString: return "ConnStr";
    case SqlAuthKind::Other: break;
  }
  return "?";
}

std::vector<SqlConnectionTarget> resolve_sql_connections(const std::string& workspace_root) {
  fs::path project = resolve_project_dir(workspace_root);
  const Json connections = read_json_or_null(project / "connections.json");
  if (connections.is_null()) return {};
  Json values = Json::object();
  const Json settings = read_json_or_null(project / "local.settings.json");
  if (const Json* v = json_find_object(settings, "Values")) values = *v;
  std::vector<SqlConnectionTarget> out;
  for (const auto& [name, entry] : sql_entries(connections)) {
    SqlConnectionTarget t;
    t.name = name;
    std::string set_name;
    if (auto p = entry->find("parameterSetName"); p != entry->end() && p->is_string()) set_name = p->get<std::string>();
    Json params = entry->value("parameterValues", Json());
    if (set_name.empty() && params.is_object()) {
      // Without a parameter set the values say which one the connection uses.
      if (params.contains("connectionString")) set_name = "connectionString";
      else if (params.contains("serverName") && !params.contains("userName") && !params.contains("password"))
        set_name = "ManagedServiceIdentity";
    }
    if (set_name == "connectionString") {
      t.auth = SqlAuthKind::ConnectionString;
      t.connection_string_setting = setting_reference(params, "connectionString");
    } else if (set_name == "ManagedServiceIdentity") {
      t.auth = SqlAuthKind::ManagedServiceIdentity;
      t.server_setting = setting_reference(params, "serverName");
      t.database_setting = setting_reference(params, "databaseName");
    }
    t.server = lookup(values, t.server_setting);
    t.database = lookup(values, t.database_setting);
    t.connection_string = lookup(values, t.connection_string_setting);
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::set<std::string> list_sql_workflows(const std::string& workspace_root) {
  fs::path project = resolve_project_dir(workspace_root);
  const Json connections = read_json_or_null(project / "connections.json");
  if (connections.is_null()) return {};
  std::vector<std::string> names;
  for (const auto& [name, _] : sql_entries(connections)) names.push_back(name);
  if (names.empty()) return {};
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    auto text = read_file(it->path() / "workflow.json");
    if (!text) continue;
    std::string folder = it->path().filename().string();
    if (!is_valid_utf8(folder)) continue;
    for (const auto& n : names)
      if (text->find(n) != std::string::npos) {
        out.insert(folder);
        break;
      }
  }
  return out;
}

std::optional<std::string> parse_sql_server_host(std::string_view connection_string) {
  for (std::string_view part : split(connection_string, ";")) {
    part = trim(part);
    std::string_view value;
    if (part.starts_with("Server=") || part.starts_with("server=")) value = part.substr(7);
    else if (part.starts_with("Data Source=") || part.starts_with("data source=")) value = part.substr(12);
    else continue;
    std::string_view host = trim(value.substr(0, value.find(',')));
    if (!host.empty()) return std::string(host);
  }
  return std::nullopt;
}

SqlProbeResult probe_sql_host(const std::string& host, std::uint16_t port) {
  SqlProbeResult r;
  if (host.empty()) {
    r.error = "No host configured";
    return r;
  }
  auto start = std::chrono::steady_clock::now();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    r.error = fmt::format("DNS: {}", rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc));
    return r;
  }
  if (!found) {
    r.error = "No addresses resolved";
    return r;
  }
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, 5000);
      if (n == 0) {
        err = ETIMEDOUT;
      } else if (n < 0) {
        err = errno;
      } else {
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) ::close(fd);
  if (err != 0) {
    r.error = os_error_text(err);
    return r;
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  r.ok = true;
  r.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return r;
}

}  // namespace corvane
