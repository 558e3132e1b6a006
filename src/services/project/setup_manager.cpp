#include "services/project/setup_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <fmt/ranges.h>
#include <optional>

#include "core/fs.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "services/project/connection_diag.h"
#include "services/project/connections_local.h"
#include "services/project/connections_patch.h"
#include "services/project/local_defaults.h"
#include "services/project/local_settings.h"
#include "services/project/project_json.h"
#include "common/utils.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {


void prepare_connections(const fs::path& project_dir, std::vector<PrepareLine>& lines) {
  const fs::path path = project_dir / "connections.json";
  if (!has_metadata(path)) return;
  auto text = read_file(path);
  if (!text) {
    lines.push_back(
        {fmt::format("  ⚠ Could not snapshot connections.json ({}) — left it as it is for this start", text.error()),
         LogLevel::Warning});
    return;
  }

  std::optional<Json> overrides;
  std::optional<std::string> overrides_error;
  if (auto loaded = load_connections_local(project_dir)) {
    overrides = std::move(*loaded);
  } else {
    overrides_error = loaded.error();
  }
  const LocalConnections plan = local_connections_text(*text, overrides);

  // The committed text is kept before anything replaces it; without a copy the file is
  // not touched, so neither its values are lost nor local overrides left in it.
  std::optional<std::expected<bool, ConnectionsWriteError>> written;
  if (plan.final_text != *text) {
    written = write_connections_for_local(project_dir, *text, plan.final_text);
    if (!*written && written->error().no_snapshot) {
      lines.push_back({fmt::format("  ⚠ Could not snapshot connections.json ({}) — left it as it is for this start",
                                   written->error().text),
                       LogLevel::Warning});
    } else if (*written && **written) {
      lines.push_back({"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info});
    }
  }
  if (overrides_error) {
    lines.push_back({fmt::format("  ⚠ connections.local.json present but invalid — skipped: {}", *overrides_error),
                     LogLevel::Warning});
  }

  if (!written) {
    if (plan.overrides_applied) {
      lines.push_back({fmt::format("  ✓ connections.local.json applied ({} field(s) matched current state)",
                                   plan.overrides_counter),
                       LogLevel::Info});
    }
    return;
  }
  if (!*written) {
    if (!written->error().no_snapshot)
      lines.push_back(
          {fmt::format("  ⚠ Could not update connections.json: {}", written->error().text), LogLevel::Warning});
    return;
  }
  if (plan.fixed != *text) lines.push_back({"  ✅ Fixed ARM template syntax in connections.json", LogLevel::Success});
  if (plan.patched.rewritten > 0) {
    lines.push_back(
        {"  ✅ Patched connections.json: MSI → local (AzureBlob → Azurite, ServiceBus → emulator)", LogLevel::Success});
  }
  if (plan.overrides_applied) {
    lines.push_back({fmt::format("  ✅ Applied connections.local.json — {} field(s) overridden ({} service-provider, {} "
                                 "managed-api connection(s) touched)",
                                 plan.overrides_counter, plan.override_service_provider, plan.override_managed_api),
                     LogLevel::Success});
  }
}

// The setting named in "… setting 'NAME' …".
std::optional<std::string> setting_in_problem(const std::string& problem) {
  constexpr std::string_view kMarker = "setting '";
  auto start = problem.find(kMarker);
  if (start == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(problem).substr(start + kMarker.size());
  const auto end = std::min(rest.find('\''), rest.find(kMarker));
  return std::string(rest.substr(0, end));
}

}  // namespace

std::vector<PrepareLine> prepare_project_for_func(const fs::path& project_dir) {
  std::vector<PrepareLine> lines;

  const fs::path package = project_dir / "package.json";
  if (!path_present(package) && write_file_atomic(package, kDefaultPackageJson)) {
    lines.push_back({"  ✅ Created missing package.json", LogLevel::Success});
  }

  prepare_connections(project_dir, lines);

  const auto problems = check_workflow_connections(project_dir);
  if (problems.empty()) return lines;

  std::vector<std::string> stubbed;
  std::vector<std::pair<std::string, std::string>> unresolved;
  for (const auto& wf : problems) {
    for (const auto& problem : wf.problems) {
      auto setting = setting_in_problem(problem);
      if (!setting) continue;
      // A setting whose stub could not be written is still empty: it is listed with
      // those that need a value rather than reported as filled.
      if (!local_default_for_setting(*setting).empty() && stub_missing_settings(project_dir, {*setting})) {
        stubbed.push_back(*setting);
      } else {
        unresolved.emplace_back(wf.workflow, *setting);
      }
    }
  }
  if (!stubbed.empty()) {
    lines.push_back({fmt::format("  ✅ Auto-stubbed settings with local defaults: {}", fmt::join(stubbed, ", ")),
                     LogLevel::Success});
  }
  if (!unresolved.empty()) {
    std::set<std::string> workflows;
    for (const auto& [wf, setting] : unresolved) workflows.insert(wf);
    lines.push_back({fmt::format("  ⚠ {} workflow(s) still have empty settings that require real values — run history "
                                 "may fail for ALL workflows:",
                                 workflows.size()),
                     LogLevel::Warning});
    for (const auto& [wf, setting] : unresolved) {
      lines.push_back({fmt::format("     • '{}': set '{}' in local.settings.json", wf, setting), LogLevel::Warning});
    }
    lines.push_back(
        {"     → Open Connections → set the values above, or remove the workflow folder.", LogLevel::Warning});
  }

  const auto msi = find_local_msi_connections(project_dir);
  if (!msi.empty()) {
    lines.push_back(
        {fmt::format("  ⚠ {} workflow(s) have blob triggers using Managed Identity auth against Azurite — the "
                     "trigger poller cannot authenticate and will never fire:",
                     msi.size()),
         LogLevel::Warning});
    for (const auto& name : msi) lines.push_back({fmt::format("     • {}", name), LogLevel::Warning});
    lines.push_back(
        {"     Fix: in connections.json set parameterSetName: \"connectionString\" for the blob connection, "
         "then add <Name>_connectionString = \"UseDevelopmentStorage=true\" to local.settings.json.",
         LogLevel::Warning});
  }
  return lines;
}

std::set<std::string> find_local_msi_connections(const fs::path& root) {
  static constexpr const char* kEndpointParams[] = {"blobStorageEndpoint", "fullyQualifiedNamespace",
                                                    "topicEndpoint",       "VaultUri",
                                                    "sshHostAddress",      "accountEndpoint"};
  const fs::path project = resolve_project_dir(root);
  const Json connections = read_json_or_null(project / "connections.json");
  const Json settings = read_json_or_null(project / "local.settings.json");
  const Json* values = json_find_object(settings, "Values");

  std::set<std::string> local_msi;
  if (const Json* spc = json_find_object(connections, "serviceProviderConnections")) {
    for (const auto& [name, conn] : spc->items()) {
      if (!conn.is_object()) continue;
      auto set_name = conn.find("parameterSetName");
      if (set_name == conn.end() || *set_name != "ManagedServiceIdentity") continue;
      const Json* params = json_find_object(conn, "parameterValues");
      if (!params) continue;
      for (const char* param : kEndpointParams) {
        auto v = params->find(param);
        if (v == params->end() || !v->is_string()) continue;
        const std::string& text = v->get_ref<const std::string&>();
        const std::string setting = appsetting_ref_name(text).value_or(text);
        std::string value;
        if (values) {
          if (auto s = values->find(setting); s != values->end() && s->is_string()) value = s->get<std::string>();
        }
        if (value.find("127.0.0.1") != std::string::npos || value.find("localhost") != std::string::npos) {
          local_msi.insert(name);
          break;
        }
      }
    }
  }
  std::set<std::string> out;
  if (local_msi.empty()) return out;

  std::error_code ec;
  fs::directory_iterator it(project, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const Json wf = read_json_or_null(it->path() / "workflow.json");
    const Json* definition = json_find_object(wf, "definition");
    const Json* triggers = definition ? json_find_object(*definition, "triggers") : nullptr;
    if (!triggers) continue;
    for (const auto& [tname, trigger] : triggers->items()) {
      (void)tname;
      const Json* inputs = json_find_object(trigger, "inputs");
      const Json* spcfg = inputs ? json_find_object(*inputs, "serviceProviderConfiguration") : nullptr;
      std::string connection;
      if (spcfg) {
        if (auto c = spcfg->find("connectionName"); c != spcfg->end() && c->is_string())
          connection = c->get<std::string>();
      }
      if (local_msi.contains(connection)) {
        out.insert(entry_name_text(it->path()));
        break;
      }
    }
  }
  return out;
}

}  // namespace corvane
