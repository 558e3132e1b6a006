/*
 * Takes one reading of the window's workflow list, selection, service states and console log for
 * the run detail view, and passes that view's flush on to the run store with the current time.
 */
#include "screens/run_detail/run_detail_inputs.h"

#include <chrono>

#include "core/datetime.h"
#include "core/project_dir.h"
#include "handlers/workflows/run_request.h"
#include "screens/main_screen.h"

namespace corvane::screens {

RunDetailInputs run_detail_inputs(const MainContext& ctx, const std::string& workspace) {
  RunDetailInputs in;
  const auto& workflows = ctx.workflows.get();
  in.workflow_count = workflows.size();
  in.workflows_problem = ctx.workflows_problem.get();
  const ServiceStatus storage = ctx.service(ServiceKey::Azurite).status.get();
  const ServiceStatus host = ctx.service(ServiceKey::FuncHost).status.get();
  in.services_ready = storage == ServiceStatus::Running && host == ServiceStatus::Running;
  in.services_starting = storage == ServiceStatus::Starting || host == ServiceStatus::Starting;
  in.workflow = ctx.selected_workflow.get();
  // The counts, problem text and service flags above are filled even with no selection; the
  // per-workflow fields then keep their empty defaults.
  if (!in.workflow) return in;
  const std::string& name = *in.workflow;
  in.definition_path = (resolve_project_dir(workspace) / name / "workflow.json").string();
  in.live = ctx.running_workflows.get().contains(name);
  // The first entry with the selected name wins. When none matches, the health error and the
  // refusal both stay empty.
  for (const auto& w : workflows) {
    if (w.name == name) {
      in.health_error = w.error;
      in.trigger_refusal = run_refusal(w);
      break;
    }
  }
  // A case-sensitive substring test, so a line counts wherever in its text the name stands.
  for (const auto& l : ctx.logs.get())
    if (l.text.find(name) != std::string::npos) in.workflow_logs.push_back(l);
  return in;
}

void flush_runs(const MainContext& ctx) { run_store(ctx).flush(std::chrono::system_clock::now()); }

}  // namespace corvane::screens
