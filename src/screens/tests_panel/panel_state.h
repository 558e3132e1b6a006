#pragma once
// What the Tests view's two halves share: the panel's signals and the input of one
// render. tests_panel.cpp holds the scenario list with its runs and file actions,
// recording.cpp the recording of a new scenario and the review of its steps.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handlers/scenario/scenario_runs.h"
#include "services/project/data_panel_connections.h"
#include "services/scenario/recorder.h"
#include "services/scenario/scenario_store.h"
#include "ui/component.h"

namespace corvane::screens::tests_detail {

// The panel's signals, made in this order on its first render.
struct PanelState {
  ui::Signal<std::optional<StatusLine>> status;
  ui::Signal<std::vector<CosmosConnection>> cosmos_connection_list;
  ui::Signal<std::vector<Scenario>> scenarios;
  ui::Signal<std::vector<std::string>> load_errors;
  ui::Signal<ScenarioResultMap> results;
  ui::Signal<std::optional<std::string>> running;
  ui::Signal<std::set<std::string>> collapsed_groups;
  ui::Signal<std::set<std::string>> collapsed_scenarios;
  // The one name text of a new recording, the review and a card's rename row.
  ui::Signal<std::string> scenario_name_text;
  // The recording's name form and step editor.
  ui::Signal<bool> new_scenario_form_open;
  ui::Signal<std::optional<std::size_t>> editing_step_index;
  ui::Signal<std::string> step_json_text;
  ui::Signal<std::optional<std::string>> step_json_error;
  ui::Signal<std::optional<std::string>> renaming_scenario;
  ui::Signal<std::optional<std::string>> pending_delete;
};

// What every piece of one render shares.
struct RenderInput {
  ui::Scope* scope;
  PanelState st;
  std::filesystem::path root;
  std::filesystem::path scenarios_dir;
  ScenarioRunEnv env;
};

// Reads the scenario list again.
void reload(const PanelState& st, const std::filesystem::path& root);
void set_status(const PanelState& st, std::string text, bool error);

// Above the scenario list: the name form of a new recording, the recording in progress
// and the review of a stopped one.
std::vector<ui::Element> recording_sections(const RenderInput& in, const RecorderSignal& recorder,
                                            const RecorderState& r);

}  // namespace corvane::screens::tests_detail
