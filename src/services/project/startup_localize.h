#pragma once
// Making a project's settings local when its workspace is opened: settings that the
// locally patched connections need get their local defaults, and settings that point at
// a cloud service get their local replacement. connections.json itself is not written.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane {

struct LocalizeReport {
  std::vector<std::string> switched;        // managed-identity connections the local patch turns local (sorted)
  std::vector<std::string> unresolved_msi;  // managed-identity connections the patch leaves as they are (sorted)
  std::vector<std::string> redirected;      // settings whose cloud value was replaced (sorted)
  std::vector<std::string> filled;          // settings given their local default (sorted)
  std::vector<std::string> errors;          // "stub settings: {}", "rewrite settings: {}", as they happened
  std::string kept_in;                      // where the replaced cloud values were kept, when any were
  bool restored_connections = false;        // an earlier start's connections.json was put back
  // connections.json and workflow.json files that could not be read as JSON: each says
  // which file, why, what was left out and what to do.
  std::vector<std::string> unreadable;
  bool operator==(const LocalizeReport&) const = default;
};

// Localises the settings of the workspace's project; failures of the two writes go to `errors`.
// A connections.json still patched by a start whose stop never ran (a crash) is put back
// to its committed text first.
LocalizeReport stub_settings_and_rewrite(const std::filesystem::path& workspace);

// Removes the temporary copies that saves cut short by a kill left wherever the program
// writes in a workspace: its root, the project folder and its .vesk-cache, each workflow
// folder, and everything under .corvane (scenarios and their groups, message templates,
// fixtures). Copies a living writer holds stay. Returns the paths removed.
std::vector<std::filesystem::path> remove_abandoned_workspace_temp_files(const std::filesystem::path& workspace);

// Names under `serviceProviderConnections` whose `parameterSetName` is "ManagedServiceIdentity".
std::set<std::string> msi_connections_of(const Json& connections);

// True when local.settings.json of the project can't be read, or holds no non-empty
// string for `name` in `Values`.
bool setting_is_unset(const std::filesystem::path& project_dir, std::string_view name);

}  // namespace corvane
