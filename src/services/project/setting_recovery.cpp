#include "services/project/setting_recovery.h"
#include "core/project_cache.h"
#include "services/project/mock_markers.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "services/project/connection_diag.h"
#include "services/project/local_defaults.h"
#include "services/project/run_readiness.h"
#include "services/project/workspace_scans.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr std::string_view kMockPath = kMockPathPrefix;

std::optional<std::string> usable(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = trim(value.get_ref<const std::string&>());
  if (text.empty() || text.find(kMockPath) != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// Environment order, ties by name; equal ranks and names keep their order.
void sort_by_env_rank(std::vector<fs::path>& files) {
  std::vector<std::pair<std::pair<int, std::string>, fs::path>> keyed;
  keyed.reserve(files.size());
  for (auto& f : files) keyed.emplace_back(env_file_rank(f), std::move(f));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  files.clear();
  for (auto& [_, f] : keyed) files.push_back(std::move(f));
}

std::optional<std::string> first_in(const std::vector<fs::path>& files, std::string_view name) {
  for (const auto& f : files) {
    if (auto v = read_clean_setting(f, name)) return v;
  }
  return std::nullopt;
}

// `suffix` as a part of a connection string in a setting named like `prefix…`, e.g.
// AzureBlob_accountName from "AccountName=devstoreaccount1" in AzureBlob_connectionString.
std::optional<std::string> derive_from_related(const fs::path& project_dir, std::string_view name) {
  const auto cut = name.rfind('_');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = name.substr(0, cut);
  const std::string_view suffix = name.substr(cut + 1);
  const auto values = read_settings_values(project_dir);
  if (!values) return std::nullopt;
  for (const auto& [key, value] : values->items()) {
    if (key == name || !std::string_view(key).starts_with(prefix) || !value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('=') == std::string::npos) continue;
    for (const auto part : split(text, ";")) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (!iequals_ascii(trim(part.substr(0, eq)), suffix)) continue;
      const std::string_view right = trim(part.substr(eq + 1));
      if (!right.empty()) return std::string(right);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string mock_trigger_url_placeholder(std::string_view name) {
  return fmt::format("{}{}{}", kMockBase, kMockPath, name);
}

std::optional<std::string> read_clean_setting(const fs::path& file, std::string_view name) {
  const Json doc = read_json_or_null(file);
  const std::string key(name);
  const Json& values = json_member(doc, "Values");
  if (values.is_object() && values.contains(key)) return usable(values.at(key));
  return usable(json_member(doc, key));
}

std::optional<Json> read_settings_values(const fs::path& project_dir) {
  const Json doc = read_json_or_null(project_dir / "local.settings.json");
  const Json& values = json_member(doc, "Values");
  if (!values.is_object()) return std::nullopt;
  return values;
}

std::vector<fs::path> list_sibling_settings_files(const fs::path& project_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(project_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    if (name == "local.settings.json" || !name.starts_with("local.settings.") || !name.ends_with(".json")) continue;
    out.push_back(it->path());
  }
  return out;
}

std::pair<int, std::string> env_file_rank(const fs::path& file) {
  std::string name = file.filename().string();
  if (!is_valid_utf8(name)) name.clear();
  name = to_lower_unicode(name);
  const auto has = [&](std::string_view s) { return name.find(s) != std::string::npos; };
  int rank = 3;
  if (has("local")) {
    rank = 0;
  } else if (has("ci") || has("dev")) {
    rank = 1;
  } else if (has("stg") || has("staging") || has("test")) {
    rank = 2;
  } else if (has("prod")) {
    rank = 4;
  }
  return {rank, std::move(name)};
}

std::optional<std::string> recover_setting_value(const fs::path& project_dir, std::string_view name) {
  // The live file only helps when the file being repaired is the snapshot in .vesk-cache.
  if (auto v = read_clean_setting(project_dir / "local.settings.json", name)) return v;
  // The copy the mock server kept of the file before it first redirected it.
  if (auto v = read_clean_setting(project_dir / kProjectCacheDir / "local.settings.json.original", name)) return v;

  auto siblings = list_sibling_settings_files(project_dir);
  sort_by_env_rank(siblings);
  if (auto v = first_in(siblings, name)) return v;

  std::vector<fs::path> config_files;
  collect_json_files(project_dir / "config", 0, config_files);
  fs::path folder = project_dir;
  if (!folder.has_filename()) folder = folder.parent_path();  // "…/logic_apps/"
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    collect_json_files(folder.parent_path() / "config", 0, config_files);
  }
  sort_by_env_rank(config_files);
  if (auto v = first_in(config_files, name)) return v;

  if (auto v = derive_from_related(project_dir, name)) return v;

  if (name.ends_with("_blobStorageEndpoint")) return std::string(kLocalBlobEndpoint);
  if (name.ends_with("_triggerUrl")) return mock_trigger_url_placeholder(name);
  return std::nullopt;
}

}  // namespace corvane
