#pragma once
// The per-user settings file `config.json`: recent workspaces, Azure links,
// chain-graph view preferences, the last request bodies and the local emulators' keys.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

struct WorkspaceLink {
  std::string subscription_id;
  std::string resource_group;
  std::optional<std::string> tenant_id{};
  std::optional<std::string> logic_app_name{};
  std::optional<std::string> sb_namespace{};
  std::optional<std::string> devops_org{};
  std::optional<std::string> devops_project{};
  bool operator==(const WorkspaceLink&) const = default;
};

struct GraphPrefs {
  std::optional<std::string> selected_chain;  // none shows every chain
  std::set<std::string> excluded_nodes;
  bool operator==(const GraphPrefs&) const = default;
};

struct AppConfig {
  std::vector<std::string> recent_dirs;  // newest first, at most 5, no repeats
  std::unordered_map<std::string, WorkspaceLink> workspace_links;
  std::unordered_map<std::string, GraphPrefs> graph_prefs;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> last_payloads;
  // The `sa` password of the local SQL container; absent means kDefaultLocalSqlPassword.
  std::optional<std::string> local_sql_password;
  // The account key requests to the local Cosmos DB emulator are signed with; absent (or
  // blank) means the emulator's well-known key.
  std::optional<std::string> cosmos_emulator_key;
  bool operator==(const AppConfig&) const = default;
};

inline constexpr std::size_t kMaxRecentDirs = 5;
inline constexpr std::string_view kDefaultLocalSqlPassword = "TideMark_Harvester7!";

// The local SQL password in force: the setting `local_sql_password`, else the default.
std::string current_local_sql_password();

// <roaming data folder>/corvane/config.json ("./corvane/config.json" without one).
std::filesystem::path app_config_path();

// The settings read afresh; the empty settings when the file is missing or unreadable.
AppConfig load_app_config();
// Replaces the file with `cfg`. A file that exists and cannot be opened or read as
// settings is first kept aside as "config.json.unreadable-<time>" (its mode kept), and
// when that fails the save is refused, so a save never destroys settings the user may
// still want. Failures and kept-aside files become notices for the console log.
void save_app_config(const AppConfig& cfg);

// One read-modify-write of the file under the settings lock: `change` gets the settings
// read afresh, and the result is saved as save_app_config does. Writers that change one
// part (a link) use it, so that concurrent writers never drop each other's change.
// Returns what was saved.
AppConfig update_app_config(const std::function<void(AppConfig&)>& change);
// update_app_config on the link of `workspace`, created empty when there is none.
AppConfig update_workspace_link(const std::string& workspace, const std::function<void(WorkspaceLink&)>& change);

// Parses the text of a config.json; nullopt for anything that is not valid settings.
std::optional<AppConfig> parse_app_config(std::string_view text);
// The file text for `cfg`: two-space pretty JSON, no final newline.
std::string serialize_app_config(const AppConfig& cfg);

void add_recent_dir(AppConfig& cfg, const std::string& dir);
// The link of `workspace`, inserted empty when there is none.
WorkspaceLink& link_for(AppConfig& cfg, const std::string& workspace);

// Lines about kept-aside files, for the console log ("⚠ …"); drained by the caller.
std::vector<std::string> take_app_config_notices();

}  // namespace corvane
