#include "services/project/connection_diag.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <tuple>
#include <set>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr std::string_view kRefStart = "@appsetting('";
constexpr std::string_view kRefEnd = "')";

std::set<std::string> used_connection_names(const Json& workflow) {
  return connection_names_in(json_compact(workflow));
}

bool setting_filled(const Json& values, const std::string& name) {
  if (!values.is_object()) return false;
  auto it = values.find(name);
  return it != values.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}


}  // namespace

std::set<std::string> connection_names_in(std::string_view text) {
  static const RE2 kConnectionName(R"re("connectionName"\s*:\s*"([^"]+)")re");
  std::set<std::string> names;
  re2::StringPiece input(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&input, kConnectionName, &name)) names.insert(name);
  return names;
}

std::optional<std::string> appsetting_ref_name(std::string_view text) {
  if (text.size() < kRefStart.size() + kRefEnd.size() || !text.starts_with(kRefStart) || !text.ends_with(kRefEnd)) {
    return std::nullopt;
  }
  return std::string(text.substr(kRefStart.size(), text.size() - kRefStart.size() - kRefEnd.size()));
}

void collect_appsetting_refs(const Json& value, std::vector<std::string>& into) {
  if (value.is_string()) {
    if (auto name = appsetting_ref_name(value.get_ref<const std::string&>())) into.push_back(std::move(*name));
  } else if (value.is_array() || value.is_object()) {
    for (const auto& element : value) collect_appsetting_refs(element, into);
  }
}

std::string entry_name_text(const fs::path& p) { return decode_utf8_lossy(p.filename().native()); }

std::vector<WorkflowProblems> check_workflow_connections(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  const Json connections = read_json_or_null(project / "connections.json");
  const Json settings = read_json_or_null(project / "local.settings.json");
  const Json& spc = json_member(connections, "serviceProviderConnections");
  const Json& values = json_member(settings, "Values");

  std::vector<WorkflowProblems> out;
  std::error_code ec;
  fs::directory_iterator it(project, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path wf_file = it->path() / "workflow.json";
    std::error_code st;
    if (!fs::exists(wf_file, st)) continue;
    WorkflowProblems entry{entry_name_text(it->path()), {}};
    auto text = read_file(wf_file);
    if (!text || !is_valid_utf8(*text)) continue;
    auto workflow = parse_json(*text);
    if (!workflow) {
      entry.problems.push_back("invalid JSON — will crash func startup");
      out.push_back(std::move(entry));
      continue;
    }
    for (const auto& name : used_connection_names(*workflow)) {
      if (!spc.is_object()) {
        entry.problems.push_back(fmt::format("connection '{}' used but connections.json is missing", name));
        continue;
      }
      auto conn = spc.find(name);
      if (conn == spc.end()) {
        entry.problems.push_back(fmt::format("connection '{}' used but not in connections.json", name));
        continue;
      }
      std::vector<std::string> refs;
      collect_appsetting_refs(json_member(*conn, "parameterValues"), refs);
      for (const auto& setting : refs) {
        if (!setting_filled(values, setting)) {
          entry.problems.push_back(fmt::format("connection '{}': setting '{}' is empty", name, setting));
        }
      }
    }
    if (!entry.problems.empty()) out.push_back(std::move(entry));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.workflow < b.workflow; });
  return out;
}

std::vector<EmptyConnectionSetting> find_empty_connection_settings(const fs::path& root, const std::string& workflow) {
  const fs::path project = resolve_project_dir(root);
  auto wf_text = read_file(project / workflow / "workflow.json");
  auto conn_text = read_file(project / "connections.json");
  if (!wf_text || !is_valid_utf8(*wf_text) || !conn_text || !is_valid_utf8(*conn_text)) return {};
  const Json wf = parse_json_or_null(*wf_text);
  const Json connections = parse_json_or_null(*conn_text);
  const Json settings = read_json_or_null(project / "local.settings.json");
  const Json& values = json_member(settings, "Values");
  const auto used = used_connection_names(wf);

  std::vector<EmptyConnectionSetting> out;
  const Json& spc = json_member(connections, "serviceProviderConnections");
  if (!spc.is_object()) return out;
  static constexpr const char* kEndpointParams[] = {
      "blobStorageEndpoint", "fullyQualifiedNamespace", "connectionString", "topicEndpoint", "VaultUri",
      "sshHostAddress"};
  for (const auto& [name, conn] : spc.items()) {
    if (!used.contains(name)) continue;
    const Json& params = json_member(conn, "parameterValues");
    for (const char* param : kEndpointParams) {
      const Json& v = json_member(params, param);
      if (!v.is_string()) continue;
      const std::string& text = v.get_ref<const std::string&>();
      const std::string setting = appsetting_ref_name(text).value_or(text);
      if (!setting_filled(values, setting)) {
        out.push_back({name, setting});
        break;
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.connection, a.setting) < std::tie(b.connection, b.setting);
  });
  return out;
}

}  // namespace corvane
