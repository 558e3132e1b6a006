#include "screens/workflows_view/workflows_view.h"

#include <fmt/format.h>

#include <chrono>

#include "screens/run_dialog/run_dialog.h"
#include "screens/run_gate_dialog/run_gate_dialog.h"
#include "screens/workflows_view/workflow_list.h"
#include "core/datetime.h"
#include "handlers/workflows/run_request.h"
#include "handlers/workflows/workflow_select.h"
#include "screens/main_screen.h"
#include "screens/main_screen_parts.h"
#include "screens/run_detail/run_detail.h"
#include "ui/blocking_within.h"

namespace corvane::screens {

using namespace ui;

namespace {

// How long "Set up local files" waits for its writes (a named pipe or a hung mount in a
// file's place never answers).
constexpr auto kFixLimit = std::chrono::seconds(15);

struct ListHostProps {
  std::string workspace;
  bool operator==(const ListHostProps&) const = default;
};

// The list as the window mounts it: a component, so that the tasks its rows start (the
// selection's loads) are bound to the screen.
Element WorkflowListHost(Scope& cx, const ListHostProps& hp) {
  auto& ctx = cx.use_context<MainContext>();
  const std::string workspace = hp.workspace;
  const TaskSpawner spawn = bound_spawner(cx);
  screens::WorkflowListProps p{.workflows = ctx.workflows.get(),
                               .selected = ctx.selected_workflow.get(),
                               .running = ctx.running_workflows.get(),
                               .with_runs = ctx.workflows_with_runs.get(),
                               .uses_sql = ctx.sql_workflows.get(),
                               .msi_trigger = ctx.msi_workflows.get(),
                               .connectors = ctx.workflow_connectors.get(),
                               .last_triggered = ctx.last_triggered.get(),
                               .on_select = {},
                               .on_run = {}};
  p.on_select = [ctx, workspace, spawn](std::string name) {
    select_workflow(workflow_select_handles(ctx, spawn), name, workspace);
  };
  // The ▶ keeps its click from the row, so the run also selects the workflow.
  p.on_run = [ctx, workspace, spawn](screens::WorkflowRunRequest req) {
    select_workflow(workflow_select_handles(ctx, spawn), req.name, workspace);
    open_run_dialog(run_launch_handles(ctx, spawn), workspace, req.name, req.trigger_name, req.trigger_type);
  };
  // Drawn in this component's own scope: the list's root stays the view's direct child.
  return screens::WorkflowList(cx, p);
}

Element workflow_list_for(const MainContext&, const std::string& workspace) {
  return component(WorkflowListHost, ListHostProps{workspace}, "WorkflowListHost");
}

}  // namespace

Element run_detail_slot(const MainContext&, const std::string& workspace) {
  return run_detail::run_detail_view(workspace);
}

Element workflows_view(const MainContext& ctx, const std::string& workspace) {
  return div().style(ctx.view.get() == MainView::Workflows ? "display:contents" : "display:none")(
      workflow_list_for(ctx, workspace),
      div().id("wf-resize-handle").on_mousedown([](const Event& e) { run_script(workflow_pane_resize_script(e.x)); }),
      run_detail_slot(ctx, workspace));
}

void close_run_dialog(const MainContext& ctx) { ctx.run_dialog.set(std::nullopt); }

void close_readiness_gate(const MainContext& ctx) { ctx.run_gate.set(std::nullopt); }

std::vector<LogEntry> readiness_fix_lines(const ReadinessReport& report, const ReadinessFixOutcome& o) {
  std::vector<LogEntry> out;
  auto line = [&](std::string text, LogLevel level) { out.push_back(LogEntry{{}, std::move(text), level}); };
  // A failed settings write changed nothing: its settings are not reported as set.
  if (o.settings_written && !o.filled.empty())
    line(fmt::format("🔧 Filled local defaults in local.settings.json: {}", fmt::join(o.filled, ", ")),
         LogLevel::Success);
  if (o.settings_written && !o.redirected.empty())
    line(fmt::format("🔧 Redirected cloud endpoints → local: {}", fmt::join(o.redirected, ", ")), LogLevel::Success);
  if (o.connections_local_path)
    line(fmt::format("🔧 Ensured connections.local.json exists: {}", *o.connections_local_path), LogLevel::Success);
  for (const auto& w : o.warnings) line(fmt::format("⚠ {}", w), LogLevel::Warning);
  if (!o.errors.empty()) {
    line("❌ Local files could not all be set up — the run stays blocked. Fix the errors below, then run the "
         "workflow again.",
         LogLevel::Error);
  } else if (!report.manual_settings.empty() || !report.missing_connections.empty()) {
    line("⚠ Some settings need real values only you can provide — see the list, edit local.settings.json / "
         "connections.local.json, then restart func.",
         LogLevel::Warning);
  } else {
    line("✅ Local files updated. Restart func (⏹ then ▶) so it reloads the new connection config, then run the "
         "workflow again.",
         LogLevel::Success);
  }
  for (const auto& e : o.errors) line(fmt::format("❌ {}", e), LogLevel::Error);
  return out;
}

void fix_readiness_gate(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                        const ReadinessReport& report) {
  std::optional<RunGateState> fixing = ctx.run_gate.peek();
  if (fixing) {
    if (fixing->fixing) return;  // already writing
    fixing->fixing = true;
    ctx.run_gate.set(*fixing);
  }
  auto task = [ctx, workspace, report, fixing]() -> rt::awaitable<void> {
    auto job = [workspace, report] { return apply_readiness_fixes(workspace, report); };
    auto fixed = co_await ui::run_blocking_within(std::move(job), kFixLimit);
    // What was written is said even when the gate was closed meanwhile.
    if (fixed) {
      for (auto& l : readiness_fix_lines(report, *fixed)) push_log(ctx.logs, std::move(l.text), l.level);
    } else {
      push_log(ctx.logs,
               fmt::format("❌ Local files could not be set up: {} — the run stays blocked. A write still under way "
                           "may land later: check local.settings.json and connections.local.json, then run the "
                           "workflow again.",
                           fixed.error()),
               LogLevel::Error);
    }
    if (!fixing || ctx.run_gate.peek() == fixing) ctx.run_gate.set(std::nullopt);
  };
  spawn_bound(spawn, std::move(task));
}

Element RunDialogs(Scope& cx, const RunDialogsProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  // The run's handles keep it: a run that outlives the dialogs starts nothing more.
  const TaskSpawner spawn = bound_spawner(cx);
  const std::string workspace = props.workspace;
  std::vector<Element> out;
  if (const auto& state = ctx.run_dialog.get()) {
    const RunDialogState s = *state;
    out.push_back(screens::run_dialog(
                      screens::RunDialogProps{.workflow = s.workflow,
                                              .trigger_kind = s.trigger_kind,
                                              .body = s.body,
                                              .blob_container = s.blob_container,
                                              .sb_queue = s.sb_queue,
                                              .loading = s.loading,
                                              .failure = s.failure,
                                              .checking = s.checking,
                                              .check_failure = s.check_failure,
                                              .on_confirm =
                                                  [ctx, spawn, s, workspace](std::string queue, std::string body) {
                                                    auto h = run_launch_handles(ctx, spawn);
                                                    confirm_run(h, s.workflow, s.trigger_name, s.trigger_kind, queue,
                                                                body, workspace);
                                                  },
                                              .on_close = [ctx] { close_run_dialog(ctx); }})
                      // Each phase mounts a dialog of its own (see RunDialogProps).
                      .key(fmt::format("run:{}:{}", s.workflow,
                                       s.loading            ? "reading"
                                       : !s.failure.empty() ? "failed"
                                                            : "open")));
  }
  if (const auto& gate = ctx.run_gate.get()) {
    const ReadinessReport report = gate->report;
    out.push_back(
        screens::run_gate_dialog(
            screens::RunGateDialogProps{
                .report = report,
                .fixing = gate->fixing,
                .on_fix = [ctx, spawn, workspace, report] { fix_readiness_gate(ctx, spawn, workspace, report); },
                .on_close = [ctx] { close_readiness_gate(ctx); }})
            .key(fmt::format("gate:{}", report.workflow)));
  }
  // Its own rules style the two dialogs without reaching other panels' dialogs.
  return div().cls("run-dialogs")(std::move(out));
}

}  // namespace corvane::screens
