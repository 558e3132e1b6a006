#pragma once
// Checks of the connections that workflows use against connections.json and
// local.settings.json. Read-only; every problem is folded into the result.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane {

struct WorkflowProblems {
  std::string workflow;
  std::vector<std::string> problems;
  bool operator==(const WorkflowProblems&) const = default;
};

struct EmptyConnectionSetting {
  std::string connection;
  std::string setting;
  bool operator==(const EmptyConnectionSetting&) const = default;
};

// Per workflow folder with at least one problem, sorted by name (byte order): connections
// used but not declared, referenced settings that are empty, and workflow.json files that
// are not JSON.
std::vector<WorkflowProblems> check_workflow_connections(const std::filesystem::path& root);

// The connections of one workflow whose first empty endpoint parameter names an empty or
// absent setting, sorted by connection, then setting.
std::vector<EmptyConnectionSetting> find_empty_connection_settings(const std::filesystem::path& root,
                                                                   const std::string& workflow);

// Every connection name a `"connectionName": "NAME"` member gives in `text`, each once.
std::set<std::string> connection_names_in(std::string_view text);

// Appends the setting name of every whole-string "@appsetting('NAME')" in `value`, depth first.
void collect_appsetting_refs(const Json& value, std::vector<std::string>& into);

// NAME of a whole-string "@appsetting('NAME')" (at least 15 characters); none otherwise.
std::optional<std::string> appsetting_ref_name(std::string_view text);

// A folder entry's name as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string entry_name_text(const std::filesystem::path& p);

}  // namespace corvane
