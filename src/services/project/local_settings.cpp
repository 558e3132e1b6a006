#include "services/project/local_settings.h"

#include <fmt/format.h>

#include "core/datetime.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/project_cache.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "services/project/local_defaults.h"
#include "services/project/project_json.h"
#include "common/startup_notices.h"
#include "common/utils.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

std::expected<std::string, std::string> read_utf8(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Sets Values[name] = value: in place when present, appended otherwise.
void store_values(Json& doc, const std::unordered_map<std::string, std::string>& pairs) {
  if (!doc.is_object()) return;
  auto values = doc.find("Values");
  if (values == doc.end() || !values->is_object()) return;
  for (const auto& [name, value] : pairs) (*values)[name] = value;
}

}  // namespace

fs::path local_settings_path(const fs::path& root) { return resolve_project_dir(root) / "local.settings.json"; }

std::expected<std::string, std::string> read_local_settings_text(const fs::path& root) {
  const fs::path path = local_settings_path(root);
  if (!has_metadata(path)) return std::string();
  auto text = read_utf8(path);
  if (!text) return std::unexpected(fmt::format("Failed to read file: {}", text.error()));
  return text;
}

std::expected<void, std::string> save_local_settings_text(const fs::path& root, const std::string& text) {
  if (auto parsed = parse_json(text); !parsed) {
    return std::unexpected(fmt::format("Invalid JSON format: {}", parsed.error().message));
  }
  if (auto written = write_file_atomic(local_settings_path(root), text); !written) {
    return std::unexpected(fmt::format("Failed to write file: {}", written.error()));
  }
  return {};
}

std::expected<void, std::string> upsert_settings_values(const fs::path& root,
                                                        const std::unordered_map<std::string, std::string>& pairs) {
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error().message);
  store_values(*doc, pairs);
  return save_local_settings_text(root, canonical_json(*doc, line_end_of(*text)));
}

std::expected<void, std::string> upsert_settings_values_in_order(
    const fs::path& root, const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error().message);
  if (!doc->is_object()) return std::unexpected(std::string("local.settings.json is not a JSON object"));
  Json& values = (*doc)["Values"];
  if (!values.is_object()) {
    if (!values.is_null()) return std::unexpected(std::string("\"Values\" in local.settings.json is not an object"));
    values = Json::object();
  }
  for (const auto& [name, value] : pairs) values[name] = value;
  return save_local_settings_text(root, canonical_json(*doc, line_end_of(*text)));
}

std::expected<void, std::string> save_settings_rows(const fs::path& root, const SettingsRowsSave& save) {
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  Json doc = Json::object();
  if (!text->empty()) {
    auto parsed = parse_json(*text);
    // The file on disk is the user's: one that can't be read as settings is left alone.
    if (!parsed) return std::unexpected(fmt::format("Invalid JSON format: {}", parsed.error().message));
    if (!parsed->is_object()) return std::unexpected(std::string("Invalid JSON format: the file is not a JSON object"));
    doc = std::move(*parsed);
  }
  if (const Json& enc = json_member(doc, "IsEncrypted"); enc.is_boolean() && enc.get<bool>()) {
    return std::unexpected(
        std::string("local.settings.json holds encrypted values (\"IsEncrypted\": true); it was not rewritten"));
  }
  const Json& old_values = json_member(doc, "Values");
  const bool had_values = old_values.is_object();
  if (!had_values && !old_values.is_null()) {
    return std::unexpected(std::string("\"Values\" in local.settings.json is not an object; it was not rewritten"));
  }
  Json values = Json::object();
  std::set<std::string> in_rows;
  for (const auto& [name, value] : save.rows) {
    in_rows.insert(name);
    if (had_values && save.keep_raw.contains(name)) {
      if (auto it = old_values.find(name); it != old_values.end() && !it->is_string()) {
        values[name] = *it;
        continue;
      }
    }
    values[name] = value;
  }
  if (had_values) {
    for (const auto& [name, value] : old_values.items())
      if (!in_rows.contains(name) && !save.seen.contains(name)) values[name] = value;
  }
  Json out = Json::object();
  out["IsEncrypted"] = false;
  out["Values"] = std::move(values);
  for (const auto& [name, value] : doc.items())
    if (name != "IsEncrypted" && name != "Values") out[name] = value;
  return save_local_settings_text(root, canonical_json(out, line_end_of(*text)));
}

std::expected<void, std::string> stub_missing_settings(const fs::path& root, const std::vector<std::string>& names) {
  Json doc;  // null when the file is missing or not JSON
  if (auto text = read_local_settings_text(root)) {
    if (auto parsed = parse_json(*text)) doc = std::move(*parsed);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& name : names) pairs.emplace_back(name, local_sql_connection_for(name, doc));
  return upsert_settings_values_in_order(root, pairs);
}

std::expected<fs::path, std::string> keep_replaced_values(
    const fs::path& root, const std::vector<std::pair<std::string, std::string>>& values,
    std::string_view replaced_by) {
  const fs::path cache = resolve_project_dir(root) / kProjectCacheDir;
  const fs::path path = cache / std::string(kReplacedValuesFile);
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", cache.string(), ec.message()));
  if (!has_metadata(cache / ".gitignore")) {
    if (auto w = write_file_atomic(cache / ".gitignore", "*\n"); !w) return std::unexpected(w.error());
  }
  // Earlier entries stay: a file that can't be read is never replaced.
  Json entries = Json::array();
  if (has_metadata(path)) {
    auto old = read_file(path);
    if (!old) return std::unexpected(fmt::format("{}: {}", path.string(), old.error()));
    auto doc = parse_json(*old);
    if (!doc || !doc->is_array()) return std::unexpected(fmt::format("{} is not a list of kept values", path.string()));
    entries = std::move(*doc);
  }
  const std::string now = format_rfc3339_utc(std::chrono::system_clock::now());
  for (const auto& [name, value] : values) {
    Json e = Json::object();
    e["setting"] = name;
    e["value"] = value;
    e["replaced_at"] = now;
    e["replaced_by"] = std::string(replaced_by);
    entries.push_back(std::move(e));
  }
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(path, owner_only, ec);  // narrowed first: the write keeps the file's mode
  if (auto w = write_file_atomic(path, canonical_json(entries) + "\n", owner_only); !w) {
    return std::unexpected(fmt::format("{}: {}", path.string(), w.error()));
  }
  return path;
}

std::expected<void, std::string> force_local_storage(const fs::path& root) {
  const fs::path path = local_settings_path(root);
  auto text = read_utf8(path);
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error().message);
  const Json& current = json_member(json_member(*doc, "Values"), "AzureWebJobsStorage");
  if (current.is_string() && current.get_ref<const std::string&>() != kStorageDevConnection) {
    auto kept =
        keep_replaced_values(root, {{"AzureWebJobsStorage", current.get<std::string>()}}, "the local storage emulator");
    if (!kept) return std::unexpected(fmt::format("could not keep the cloud value: {}", kept.error()));
    queue_startup_notice(fmt::format("🔧 AzureWebJobsStorage now points at the local storage emulator; its cloud "
                                     "value is kept in {}",
                                     kept->string()));
  }
  store_values(*doc, {{"AzureWebJobsStorage", std::string(kStorageDevConnection)}});
  if (auto written = write_file_atomic(path, canonical_json(*doc, line_end_of(*text))); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

}  // namespace corvane
