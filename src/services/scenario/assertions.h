#pragma once
// The assertion pre-check: expect_action steps whose workflow definition has no action
// of the expected name can never pass. It reads the workspace's workflow.json files
// only, so it works whether or not the Functions host runs.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "services/scenario/scenario_store.h"

namespace corvane {

// "workflow '{}' has no action named '{}'" followed by " — it exists in {}" with the
// workflows that do have the action, one line per impossible expectation, sorted in byte
// order, each once. Names are substituted from the scenario's own vars only.
std::vector<std::string> check_scenario_assertions(const Scenario& scenario, const std::filesystem::path& root);

// Every action name of the workflow's definition at any depth; none when the definition
// can't be read or has no actions.
std::optional<std::set<std::string>> collect_workflow_action_names(const std::filesystem::path& root,
                                                                   std::string_view workflow);

// Adds the names of an `actions` object and of the actions nested in each member's
// actions, else, default and cases.
void collect_action_names_rec(const Json& actions, std::set<std::string>& names);

// The workflows of the project whose definition has the action, in byte order.
std::vector<std::string> find_workflows_with_action(const std::filesystem::path& root, std::string_view action);

// The problem line for one impossible expectation.
std::string missing_action_problem(const std::filesystem::path& root, std::string_view workflow,
                                   std::string_view action);

}  // namespace corvane
