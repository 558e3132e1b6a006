#pragma once
// The project window's Workflows view (the workflow list, its drag handle and the run
// detail of the selected workflow) and the two run dialogs the window hosts over
// everything else: the Run dialog and the readiness gate, with what their buttons do.
#include <string>

#include "common/task_spawner.h"
#include "window_state/main_context.h"
#include "services/project/readiness_fix.h"
#include "ui/component.h"

namespace corvane::screens {

// The view: shown while the current view is Workflows, only hidden otherwise.
ui::Element workflows_view(const MainContext& ctx, const std::string& workspace);

// Where the selected workflow's run detail mounts, beside the list; nothing yet.
ui::Element run_detail_slot(const MainContext& ctx, const std::string& workspace);

// The Run dialog while `ctx.run_dialog` holds a state, then the gate while `ctx.run_gate`
// holds one (drawn above it). A component, so that a confirmed run's task is bound to
// the window.
struct RunDialogsProps {
  std::string workspace;
  bool operator==(const RunDialogsProps&) const = default;
};
ui::Element RunDialogs(ui::Scope& cx, const RunDialogsProps& props);
inline ui::Element run_dialogs(std::string workspace) {
  return ui::component(RunDialogs, RunDialogsProps{std::move(workspace)}, "RunDialogs");
}

void close_run_dialog(const MainContext& ctx);
// Closes the gate; no file is touched and nothing is logged.
void close_readiness_gate(const MainContext& ctx);

// The console lines of one fix, in order: what was written, the summary chosen from the
// outcome (an error when a step failed, a warning when values only the developer knows
// are still missing), then one error line per failed step.
std::vector<LogEntry> readiness_fix_lines(const ReadinessReport& report, const ReadinessFixOutcome& outcome);

// "Set up local files": repairs the project files for the report (the full one, not the
// masked copy the gate shows) off the UI thread, the gate's button saying so meanwhile (a
// second click does nothing), then writes the lines above and closes the gate. A repair
// that runs out of time says so in the console. The run is not started; the developer
// restarts the Functions host and runs again.
void fix_readiness_gate(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                        const ReadinessReport& report);

}  // namespace corvane::screens
