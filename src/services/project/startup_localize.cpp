#include "services/project/startup_localize.h"
#include "core/project_cache.h"
#include "services/project/mock_markers.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "services/project/connection_diag.h"
#include "services/project/connections_patch.h"
#include "services/project/local_defaults.h"
#include "services/project/local_settings.h"
#include "services/project/run_readiness.h"
#include "common/utils.h"
#include "common/startup_notices.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Why `file` could not be read as JSON, none when it could or is not there.
std::optional<std::string> unreadable_json(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  auto text = read_file(file);
  if (!text) return text.error();
  if (auto doc = parse_json(*text); !doc) return doc.error().detail();
  return std::nullopt;
}

// The project's connections.json and workflow.json files that no check can read, and the
// workflow folders whose names are not UTF-8 text.
std::vector<std::string> unreadable_project_files(const fs::path& project) {
  std::vector<std::string> out;
  const fs::path connections = project / "connections.json";
  if (auto why = unreadable_json(connections)) {
    out.push_back(fmt::format("{} could not be read ({}): its connections were neither checked nor switched to local, "
                              "and the Functions host cannot load them — fix the file, then open the folder again",
                              connections.string(), *why));
  }
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(project, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code dec;
    if (it->is_directory(dec)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    if (!is_valid_utf8(folder.filename().native())) {
      out.push_back(fmt::format("{} is named with bytes that are not UTF-8 text (shown as �) — rename the "
                                "folder, then open the folder again",
                                folder.string()));
    }
    const fs::path file = folder / "workflow.json";
    if (auto why = unreadable_json(file)) {
      out.push_back(fmt::format("{} could not be read ({}): the workflow is left out of the start-up checks, and the "
                                "Functions host will not load it — fix the file, then open the folder again",
                                file.string(), *why));
    }
  }
  return out;
}

}  // namespace

std::set<std::string> msi_connections_of(const Json& connections) {
  std::set<std::string> out;
  const Json& spc = json_member(connections, "serviceProviderConnections");
  if (!spc.is_object()) return out;
  for (const auto& [name, conn] : spc.items()) {
    const Json& set_name = json_member(conn, "parameterSetName");
    if (set_name.is_string() && set_name.get_ref<const std::string&>() == "ManagedServiceIdentity") out.insert(name);
  }
  return out;
}

bool setting_is_unset(const fs::path& project_dir, std::string_view name) {
  const Json doc = read_json_or_null(project_dir / "local.settings.json");
  const Json& value = json_member(json_member(doc, "Values"), name);
  return !value.is_string() || value.get_ref<const std::string&>().empty();
}

std::vector<fs::path> remove_abandoned_workspace_temp_files(const fs::path& workspace) {
  std::vector<fs::path> dirs = {workspace};
  const fs::path project = resolve_project_dir(workspace);
  if (project.lexically_normal() != workspace.lexically_normal()) dirs.push_back(project);
  dirs.push_back(project / kProjectCacheDir);
  std::error_code ec;
  // Workflow folders: the project's folders that hold a workflow.json.
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind) && fs::exists(it->path() / "workflow.json", kind))
      dirs.push_back(it->path());
  }
  // The program's own folder of the workspace, with its groups of scenarios; links are not
  // followed, and the walk stops a few levels down.
  constexpr int kMaxDepth = 8;
  const fs::path own = workspace / ".corvane";
  if (fs::is_directory(fs::symlink_status(own, ec))) {
    dirs.push_back(own);
    fs::recursive_directory_iterator it(own, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (it.depth() >= kMaxDepth) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code kind;
      if (it->is_directory(kind) && !it->is_symlink(kind)) dirs.push_back(it->path());
    }
  }
  std::vector<fs::path> removed;
  for (const auto& dir : dirs)
    for (auto& name : remove_abandoned_temp_files(dir)) removed.push_back(dir / name);
  return removed;
}

LocalizeReport stub_settings_and_rewrite(const fs::path& workspace) {
  LocalizeReport report;
  const fs::path project = resolve_project_dir(workspace);
  // A program killed while it saved left its temporary copy (secrets and all) beside the file.
  (void)remove_abandoned_workspace_temp_files(workspace);
  report.unreadable = unreadable_project_files(project);

  if (auto restored = restore_connections_snapshot(project); !restored) {
    report.errors.push_back(fmt::format("restore connections.json: {}", restored.error()));
  } else if (*restored) {
    report.restored_connections = true;
    queue_startup_notice(
        "🔧 connections.json still held what an earlier start wrote (its stop never ran): restored it to its "
        "committed state");
  }

  if (auto text = read_file(project / "connections.json")) {
    const auto before = msi_connections_of(parse_json_or_null(*text));
    const Json patched = parse_json_or_null(local_connections_text(*text, std::nullopt).final_text);
    const auto after = msi_connections_of(patched);
    for (const auto& name : before) (after.contains(name) ? report.unresolved_msi : report.switched).push_back(name);

    std::vector<std::string> refs;
    collect_appsetting_refs(patched, refs);
    sort_unique(refs);
    std::vector<std::string> retained;
    for (const auto& name : refs) {
      if (!local_default_for_setting(name).empty() && setting_is_unset(project, name)) retained.push_back(name);
    }
    if (!retained.empty()) {
      if (auto stubbed = stub_missing_settings(workspace, retained)) {
        report.filled = std::move(retained);
      } else {
        report.errors.push_back(fmt::format("stub settings: {}", stubbed.error()));
      }
    }
  }

  // Read after the stubbing, so that the cloud check sees the stubbed values.
  auto text = read_file(project / "local.settings.json");
  if (!text) return report;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return report;
  const Json& values = json_member(*doc, "Values");
  if (!values.is_object()) return report;

  std::unordered_map<std::string, std::string> replacements;
  std::vector<std::pair<std::string, std::string>> replaced;
  for (const auto& [name, value] : values.items()) {
    if (std::string_view(name).ends_with("_connectionUrl") || !value.is_string()) continue;
    // A stopped mock server's record of a real value: the override check puts it back
    // next, so replacing it here would lose that value.
    if (std::string_view(name).starts_with(kMockBackupPrefix)) continue;
    const std::string& current = value.get_ref<const std::string&>();
    if (points_at_cloud(current)) {
      replacements[name] = local_value_for_cloud(name, current, *doc);
      replaced.emplace_back(name, current);
    }
  }
  if (!replacements.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, _] : replacements) names.push_back(name);
    std::sort(names.begin(), names.end());
    const fs::path settings = project / "local.settings.json";
    // Only what was written is reported as redirected; otherwise the line says which
    // settings still point at the cloud and why.
    auto left_in_place = [&](std::string_view what, const std::string& error, const fs::path& writable) {
      report.errors.push_back(fmt::format(
          "rewrite settings: {} setting(s) of {} still point at the cloud ({}): {} ({}); make {} writable and open the "
          "folder again, or point them at local services yourself",
          names.size(), settings.string(), fmt::join(names, ", "), what, error, writable.string()));
    };
    // The cloud values (keys, passwords) are kept before anything replaces them; without
    // a copy the file is left as it is.
    auto kept = keep_replaced_values(workspace, replaced, "start-up localisation");
    if (!kept) {
      left_in_place("their cloud values could not be kept aside first, so the file was not changed", kept.error(),
                    project / kProjectCacheDir);
      return report;
    }
    if (auto written = upsert_settings_values(workspace, replacements); !written) {
      left_in_place("the file could not be written", written.error(), settings);
      return report;
    }
    report.redirected = std::move(names);
    report.kept_in = kept->string();
  }
  return report;
}

}  // namespace corvane
