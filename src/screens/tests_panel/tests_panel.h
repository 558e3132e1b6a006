#pragma once
// The Tests view: the workspace's test scenarios grouped by folder as cards, the runs of
// one scenario, a group or all of them with a result row per step, and the file actions
// on each scenario (rename, duplicate, edit, delete).
//
// Property: the workspace folder as the main screen has it. Context: the project window's
// MainContext (the Service Bus emulator, the Functions host and the storage emulator for
// the runs and the host restart, the console log, the recorder).
//
// Everything the panel keeps per scenario (results, collapsed card, running scenario,
// rename and delete targets) is keyed by the scenario's name, so two scenarios of one
// name share it. The panel stays mounted once its view was opened; its state lives as
// long as the project window.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handlers/scenario/scenario_runs.h"
#include "services/project/data_panel_connections.h"
#include "services/scenario/scenario_store.h"
#include "ui/component.h"

namespace corvane::screens {

struct TestsPanelProps {
  std::string workspace;
  bool operator==(const TestsPanelProps&) const = default;
};

ui::Element TestsPanel(ui::Scope& cx, const TestsPanelProps& props);

// The Tests view as the main screen hosts it: the panel inside the view's container.
ui::Element tests_view(const std::string& workspace);

// Where the scenario files of a workspace live: its parent when the folder opened is
// itself named "logic_apps" or "logic-apps", else the folder.
std::filesystem::path tests_workspace_root(std::string_view workspace);

struct ScenarioGroup {
  std::optional<std::string> label;  // none for the top folder
  std::vector<Scenario> scenarios;
};
// Runs of consecutive scenarios of one group label, in list order.
std::vector<ScenarioGroup> group_scenarios(const std::filesystem::path& root, const std::vector<Scenario>& scenarios);

// The Cosmos DB endpoint and key of the runs: each the first non-blank one (trimmed)
// among the connections, on its own; the local emulator's otherwise.
std::pair<std::string, std::string> scenario_cosmos_account(const std::vector<CosmosConnection>& connections);

// "Collapse passed": names whose last run failed leave the set, the others with results
// join it; names without results stay as they are.
std::set<std::string> collapse_passed_names(const ScenarioResultMap& results, std::set<std::string> collapsed);

// A captured step of a recording in progress: its position (from 1) and summary.
ui::Element render_captured_step_row(std::size_t position, const Step& step);

}  // namespace corvane::screens
