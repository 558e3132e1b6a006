#include "core/fs.h"
#include "core/project_cache.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "services/project/local_settings.h"
#include "services/project/project_json.h"
#include "services/servicebus/sb_testing.h"
#include "common/utils.h"

#include <fmt/format.h>

#include <system_error>

namespace corvane {
namespace fs = std::filesystem;

namespace {

// The previous value is a secret of the project: private to the user, never in git.
std::expected<void, std::string> keep_previous_value(const fs::path& root, const std::string& setting,
                                                     const Json* previous) {
  auto cache = resolve_project_dir(root) / kProjectCacheDir;
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(ec.message());
  auto ignore = cache / ".gitignore";
  if (!fs::exists(ignore, ec)) {
    if (auto w = write_file_atomic(ignore, "*\n"); !w) return std::unexpected(w.error());
  }
  Json backup = Json::object();
  backup["setting"] = setting;
  backup["value"] = previous ? *previous : Json(nullptr);
  auto path = cache / std::string(kSbConnectionBackupFile);
  auto w = write_file_atomic(path, json_pretty(backup), fs::perms::owner_read | fs::perms::owner_write);
  if (!w) return std::unexpected(w.error());
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
  return {};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> find_sb_connection_settings(const fs::path& root) {
  auto project = resolve_project_dir(root);
  auto text = read_file(project / "local.settings.json");
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  const Json* values = json_find(*doc, "Values");
  if (!values || !values->is_object()) return std::nullopt;

  if (auto ctext = read_file(project / "connections.json")) {
    if (auto conns = parse_json(*ctext)) {
      const Json* spc = json_find(*conns, "serviceProviderConnections");
      if (spc && spc->is_object()) {
        for (const auto& [key, entry] : spc->items()) {
          const Json* sp = json_find(entry, "serviceProvider");
          const Json* id = sp ? json_find(*sp, "id") : nullptr;
          if (!id || !id->is_string() || id->get_ref<const std::string&>() != "/serviceProviders/serviceBus") continue;
          const Json* pv = json_find(entry, "parameterValues");
          const Json* cs = pv ? json_find(*pv, "connectionString") : nullptr;
          if (!cs || !cs->is_string()) continue;
          const auto& s = cs->get_ref<const std::string&>();
          if (s.size() < 15 || !s.starts_with("@appsetting('") || !s.ends_with("')")) continue;
          auto name = s.substr(13, s.size() - 15);
          const Json* v = json_find(*values, name.c_str());
          return std::pair{name, v && v->is_string() ? v->get<std::string>() : std::string()};
        }
      }
    }
  }

  for (const auto& [name, value] : values->items()) {
    auto lower = to_lower_unicode(name);
    bool named = (lower.find("servicebus") != std::string::npos || lower.find("service_bus") != std::string::npos) &&
                 lower.find("connection") != std::string::npos;
    if (!named) continue;
    if (!value.is_string()) return std::pair{name, std::string()};
    const auto& s = value.get_ref<const std::string&>();
    if (s.empty() || s.find("Endpoint=sb://") != std::string::npos || s.find("SharedAccessKey") != std::string::npos)
      return std::pair{name, s};
  }
  return std::nullopt;
}

std::expected<SbSettingsUpdate, std::string> point_sb_settings_to_emulator(const fs::path& root) {
  std::string name = std::string(kSbDefaultConnectionSetting);
  if (auto found = find_sb_connection_settings(root)) name = found->first;
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error().message);
  if (!doc->is_object()) return std::unexpected("local.settings.json is not a JSON object — nothing was changed");
  const Json* values = json_find(*doc, "Values");
  if (values && !values->is_object())
    return std::unexpected("local.settings.json has a Values member that is not an object — nothing was changed");
  const Json* current = values ? json_find(*values, name.c_str()) : nullptr;
  if (current && current->is_string() &&
      current->get_ref<const std::string&>().find(kSbEmulatorMarker) != std::string::npos) {
    return SbSettingsUpdate{false, name};
  }
  if (auto kept = keep_previous_value(root, name, current); !kept)
    return std::unexpected(fmt::format("Could not keep the previous value of {}: {}", name, kept.error()));
  Json& vals = (*doc)["Values"];
  if (!vals.is_object()) vals = Json::object();
  vals[name] = std::string(kSbEmulatorConnectionString);
  if (auto saved = save_local_settings_text(root, canonical_json(*doc, line_end_of(*text))); !saved)
    return std::unexpected(saved.error());
  return SbSettingsUpdate{true, name};
}

std::expected<std::optional<std::string>, std::string> restore_sb_settings_from_backup(const fs::path& root) {
  const fs::path backup_path = resolve_project_dir(root) / kProjectCacheDir / std::string(kSbConnectionBackupFile);
  if (!has_metadata(backup_path)) return std::optional<std::string>();
  auto backup_text = read_file(backup_path);
  if (!backup_text)
    return std::unexpected(fmt::format("Could not read {}: {}", backup_path.string(), backup_text.error()));
  auto backup = parse_json(*backup_text);
  const Json* setting = backup ? json_find(*backup, "setting") : nullptr;
  const Json* previous = backup ? json_find(*backup, "value") : nullptr;
  if (!setting || !setting->is_string() || !previous) {
    return std::unexpected(fmt::format("{} is not a backup of a setting — left as it is", backup_path.string()));
  }
  const std::string name = setting->get<std::string>();
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error().message);
  Json* values = doc->is_object() && doc->contains("Values") ? &(*doc)["Values"] : nullptr;
  const Json* current = values && values->is_object() ? json_find(*values, name.c_str()) : nullptr;
  // Only the emulator value this program wrote is put back; a value the user set since
  // stays, and so does the backup.
  if (!current || !current->is_string() ||
      current->get_ref<const std::string&>().find(kSbEmulatorMarker) == std::string::npos) {
    return std::optional<std::string>();
  }
  if (previous->is_null()) values->erase(name);
  else (*values)[name] = *previous;
  if (auto saved = save_local_settings_text(root, canonical_json(*doc, line_end_of(*text))); !saved)
    return std::unexpected(saved.error());
  std::error_code ec;
  fs::remove(backup_path, ec);
  return std::optional<std::string>(name);
}

std::optional<WorkspaceLink> read_azure_sb_context(const fs::path& root) {
  auto text = read_local_settings_text(root);
  if (!text || text->empty()) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  const Json* values = json_find(*doc, "Values");
  if (!values || !values->is_object()) return std::nullopt;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    const Json* v = json_find(*values, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  auto sub = text_of("WORKFLOWS_SUBSCRIPTION_ID");
  auto group = text_of("WORKFLOWS_RESOURCE_GROUP_NAME");
  if (!sub || sub->empty() || !group || group->empty()) return std::nullopt;
  WorkspaceLink link;
  link.subscription_id = *sub;
  link.resource_group = *group;
  if (auto site = text_of("WEBSITE_SITE_NAME"); site && !site->empty()) link.logic_app_name = *site;
  auto ns = text_of("serviceBus_fullyQualifiedNamespace");
  if (!ns) ns = text_of("serviceBus_namespace");
  if (ns && !ns->empty()) link.sb_namespace = sb_namespace_host(*ns);
  return link;
}

}  // namespace corvane
