#include "services/project/local_overrides.h"
#include "core/project_cache.h"
#include "services/project/mock_markers.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "services/project/connections_local.h"
#include "services/project/mock_lease.h"
#include "services/project/mock_leftovers.h"
#include "services/project/project_json.h"
#include "services/project/run_readiness.h"
#include "services/project/setting_recovery.h"
#include "common/utils.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr std::string_view kBackupPrefix = kMockBackupPrefix;
constexpr std::string_view kMockPath = kMockPathPrefix;
constexpr int kMaxOriginalLookups = 16;

// Managed-API connection runtime URLs live on one of these two public domains.
constexpr std::string_view kManagedApiDomain = "azure-apihub.net";
constexpr std::string_view kManagedApiOtherDomain = "azure-apim.net";

void sort_names(std::vector<std::string>& names) { std::sort(names.begin(), names.end()); }

void append_missing(std::vector<std::string>& into, const std::vector<std::string>& from) {
  for (const auto& name : from) {
    if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
  }
}

BlockingProblem stopped_mock_problem(const std::vector<std::string>& names) {
  return {
      fmt::format("{} setting(s) still point at a stopped mock server", names.size()),
      fmt::format("{} — their real values were overwritten by an earlier run, and no recovery source had them: not "
                  "the file's own snapshot, not a sibling local.settings.<env>.json, not any JSON under a config/ "
                  "folder, and not derivable from a related setting. Workflows calling them get an empty response, "
                  "which surfaces as an unrelated failure downstream.",
                  fmt::join(names, ", ")),
      "Set each one to its local target in logic_apps/local.settings.json. To let this repair itself next time, "
      "commit the value to a local.settings.<env>.json beside it, or to any JSON under a config/ folder — both are "
      "picked up automatically.",
  };
}

BlockingProblem managed_api_problem(const std::vector<std::string>& lines) {
  return {
      fmt::format("{} managed-API connection URL(s) no longer point at apim", lines.size()),
      fmt::format("{}. The runtime parses the api and connection name out of this URL; anything else fails workflow "
                  "validation with \"the api name and connection name should not be null or empty\". That cascades "
                  "to every workflow calling it as a child, so no trigger is registered and nothing ever runs.",
                  fmt::join(lines, ", ")),
      fmt::format("Restore the https://<region>.{}/apim/<api>/<connection>/ value. These settings must never be "
                  "redirected at the mock server.",
                  kManagedApiDomain),
  };
}

// What went wrong with a settings file that is there but could not be read, or could not
// be written when a stopped mock server's leftovers needed putting back.
BlockingProblem unusable_settings_problem(const fs::path& settings, const std::string& error) {
  std::error_code ec;
  if (fs::is_directory(settings, ec)) {
    return {
        "local.settings.json is a folder",
        fmt::format("{} is a folder, not a file — func reads the project's settings from a file of that name, so "
                    "nothing runs locally. Nothing in it was changed.",
                    settings.string()),
        fmt::format("Move or rename the folder {}, then create local.settings.json as a file (the setup step can "
                    "write a default one) and open the folder again.",
                    settings.string()),
    };
  }
  if (error.starts_with("read ")) {
    return {
        "local.settings.json could not be read",
        fmt::format("{} — func cannot read its settings either, so nothing runs locally; the file was left as it was.",
                    error),
        fmt::format("Make {} readable and writable for your user, then open the folder again.", settings.string()),
    };
  }
  const bool full = error.ends_with(std::strerror(ENOSPC)) || error.ends_with(std::strerror(EDQUOT));
  return {
      "local.settings.json could not be written",
      fmt::format("{} — settings left pointing at a stopped mock server could not be put back; the file was left as "
                  "it was.",
                  error),
      full ? fmt::format("Free some disk space on the drive of {}, then open the folder again.", settings.string())
           : fmt::format("Make {} and its folder writable for your user, then open the folder again.",
                         settings.string()),
  };
}

}  // namespace

std::optional<std::string> find_mock_original(const Json& values, const std::string& name) {
  if (!values.is_object()) return std::nullopt;
  std::string key = std::string(kBackupPrefix) + name;
  for (int i = 0; i < kMaxOriginalLookups; ++i) {
    const Json& stored = json_member(values, key);
    if (!stored.is_string()) return std::nullopt;
    const std::string& text = stored.get_ref<const std::string&>();
    if (text.find(kMockPath) == std::string::npos) return text;
    key = std::string(kBackupPrefix) + key;
  }
  return std::nullopt;
}

std::expected<MockRepair, std::string> repair_mock_settings_file(const fs::path& path, const fs::path& project_dir) {
  auto text = read_file(path);
  if (!text) return std::unexpected(fmt::format("read {}: {}", path.string(), text.error()));
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(fmt::format("parse {}: {}", path.string(), doc.error().message));
  MockRepair repair;
  if (!doc->is_object()) return repair;
  auto values = doc->find("Values");
  if (values == doc->end() || !values->is_object()) return repair;

  const Json before = *values;
  for (const auto& name : mock_redirected_settings(before)) {
    auto value = find_mock_original(before, name);
    if (!value) value = recover_setting_value(project_dir, name);
    if (!value) {
      repair.unrecoverable.push_back(name);
      continue;
    }
    // A fixed local value (a "_triggerUrl" one keeps the mock path) that is already in place
    // is no leftover; taking it again would repair and report it at every start.
    if (*value == before.at(name).get_ref<const std::string&>() &&
        !before.contains(std::string(kBackupPrefix) + name)) {
      continue;
    }
    (*values)[name] = *value;
    repair.repaired.push_back(name);
  }
  // erase keeps the other members where they are.
  for (const auto& key : mock_backup_settings(before)) repair.removed_keys += values->erase(key);
  sort_names(repair.repaired);
  sort_names(repair.unrecoverable);

  if (repair.repaired.empty() && repair.unrecoverable.empty() && repair.removed_keys == 0) return repair;
  if (auto written = write_file_atomic(path, canonical_json(*doc, line_end_of(*text))); !written) {
    return std::unexpected(fmt::format("write {}: {}", path.string(), written.error()));
  }
  return repair;
}

std::expected<MockRepair, std::string> repair_mock_leftovers(const fs::path& project_dir) {
  auto repair = repair_mock_settings_file(project_dir / "local.settings.json", project_dir);
  if (!repair) return repair;
  const fs::path snapshot = project_dir / kProjectCacheDir / "local.settings.json.original";
  if (has_metadata(snapshot)) {
    // A copy that can't be repaired must not hide what the live file still needs.
    auto second = repair_mock_settings_file(snapshot, project_dir);
    if (!second) return repair;
    append_missing(repair->repaired, second->repaired);
    repair->removed_keys += second->removed_keys;
    sort_names(repair->repaired);
  }
  return repair;
}

std::vector<std::string> list_redirected_managed_api_urls(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_object()) return out;
  for (const auto& [key, value] : values.items()) {
    if (!to_lower_unicode(key).ends_with("_connectionurl") || !value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.find(kManagedApiDomain) != std::string::npos ||
        text.find(kManagedApiOtherDomain) != std::string::npos) {
      continue;
    }
    out.push_back(fmt::format("{} = {}", key, redact_secrets(text)));
  }
  return out;
}

namespace {

// Puts back what a mock server that did not stop left in the settings, into `report`.
void repair_leftovers_into(OverridesReport& report, const fs::path& project, const fs::path& settings) {
  if (auto repair = repair_mock_leftovers(project)) {
    report.restored = std::move(repair->repaired);
    report.unrecoverable = std::move(repair->unrecoverable);
    report.cleared = repair->removed_keys;
    if (!report.unrecoverable.empty()) report.problems.push_back(stopped_mock_problem(report.unrecoverable));
  } else if (has_metadata(settings)) {
    // A settings file that can't be read or written can't be vouched for: func would
    // start on whatever it holds, or refuse to start at all.
    if (repair.error().starts_with("parse ")) {
      report.problems.push_back({
          "local.settings.json is not valid JSON",
          fmt::format("{} — func cannot read its settings, so nothing runs locally.", repair.error()),
          fmt::format("Fix the syntax in {}.", settings.string()),
      });
    } else {
      report.problems.push_back(unusable_settings_problem(settings, repair.error()));
    }
  }
}

}  // namespace

OverridesReport check_local_overrides(const fs::path& workspace) {
  OverridesReport report;
  const fs::path project = resolve_project_dir(workspace);

  const fs::path settings = project / "local.settings.json";
  // While a mock server of another window runs, the redirected settings are its own, not
  // leftovers: they are left to its stop.
  if (!mock_lease_holder(project)) repair_leftovers_into(report, project, settings);

  if (auto values = read_settings_values(project)) {
    if (auto lines = list_redirected_managed_api_urls(*values); !lines.empty()) {
      report.problems.push_back(managed_api_problem(lines));
    }
  }

  const fs::path overrides = project / kConnectionsLocalFile;
  if (!has_metadata(overrides)) {
    if (auto created = ensure_connections_local(project, &report.warnings)) {
      report.notices.push_back(fmt::format("Created {} (gitignored)", created->string()));
    } else {
      report.problems.push_back({
          "connections.local.json could not be created",
          fmt::format("{} — without it there is nowhere to put a developer-local connection override, and the folder "
                      "may not be writable.",
                      created.error()),
          fmt::format("Create {} by hand, or fix the permissions on its folder.", overrides.string()),
      });
    }
  } else if (auto loaded = load_connections_local(project); !loaded) {
    report.problems.push_back({
        "connections.local.json is not valid JSON",
        fmt::format("{} — the override is skipped entirely, so func starts against the Azure endpoints in "
                    "connections.json.",
                    loaded.error()),
        fmt::format("Fix the syntax in {}.", overrides.string()),
    });
  }
  return report;
}

}  // namespace corvane
