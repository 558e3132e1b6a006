#pragma once
// The Workflows view's choices: a workflow (its source, its run history and the actions
// of its newest run), a refresh of that history, and one run's actions. The runs and
// actions are loaded and put on show by the window's run store; a result for a workflow
// that is no longer selected is dropped, so a slow answer never puts another workflow's
// runs on show.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "services/workflows/run_models.h"
#include "services/workflows/run_store.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

struct WorkflowSelectHandles {
  RunStore store;
  ui::Signal<std::string> workflow_source;
  ConsoleLog logs;
  TaskSpawner spawn;
};

WorkflowSelectHandles workflow_select_handles(const MainContext& ctx, TaskSpawner spawn);

// UI thread. Selects the workflow, shows its workflow.json (read here) and starts
// load_workflow_runs.
void select_workflow(const WorkflowSelectHandles& h, const std::string& workflow,
                     const std::filesystem::path& workspace_root);
// UI thread. Starts reload_workflow_runs for the selected workflow; nothing without one.
void refresh_workflow_runs(const WorkflowSelectHandles& h);
// UI thread. Starts load_run_actions for a run on show of the selected workflow: the run
// detail's opened runs show what it loads.
void select_run(const WorkflowSelectHandles& h, const std::string& run);

rt::awaitable<void> load_workflow_runs(WorkflowSelectHandles h, std::string workflow,
                                       std::optional<std::string> cutoff);
rt::awaitable<void> reload_workflow_runs(WorkflowSelectHandles h, std::string workflow,
                                         std::optional<std::string> cutoff);
rt::awaitable<void> load_run_actions(WorkflowSelectHandles h, std::string workflow, std::string run);

}  // namespace corvane
