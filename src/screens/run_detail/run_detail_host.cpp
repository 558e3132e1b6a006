// The run detail view as the project window mounts it: its properties read from the
// window's shared state and its handlers wired to the window's loops and services.
#include <chrono>
#include <filesystem>

#include "core/datetime.h"
#include "core/text.h"
#include "handlers/funchost/func_start.h"
#include "handlers/local_services.h"
#include "handlers/storage/azurite.h"
#include "handlers/workflows/run_request.h"
#include "handlers/workflows/workflow_select.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "screens/run_detail/run_detail.h"
#include "screens/run_detail/run_detail_inputs.h"

namespace corvane::screens::run_detail {

using namespace ui;
namespace fs = std::filesystem;

namespace {

struct HostProps {
  std::string workspace;
  bool operator==(const HostProps&) const = default;
};

Element RunDetailHost(Scope& cx, const HostProps& hp) {
  auto& ctx = cx.use_context<MainContext>();
  const std::string workspace = hp.workspace;
  // Every task its buttons start (the host's readiness polling too) ends with the screen.
  const TaskSpawner spawn = screens::bound_spawner(cx);
  auto source = ctx.source_text;
  auto summary = cx.use_memo([source] { return summarize_workflow_io(source.get()); });
  // The sample body of the selected workflow and the body last sent for it, read from its
  // files and the current settings off the UI thread: again once a Run dialog closes, as
  // a confirmed run remembers its body.
  struct Bodies {
    std::string workflow;
    std::string sample;
    std::optional<std::string> remembered;
    bool operator==(const Bodies&) const = default;
  };
  auto bodies = cx.use_signal(Bodies{});
  using BodiesKey = std::pair<std::optional<std::string>, bool>;
  auto& bodies_for = cx.use_hook<std::optional<BodiesKey>>([] { return std::optional<BodiesKey>{}; });

  const auto selected = ctx.selected_workflow.get();
  const BodiesKey key{selected, ctx.run_dialog.get().has_value() || ctx.run_gate.get().has_value()};
  if (selected && bodies_for != key) {
    bodies_for = key;
    screens::spawn_counted(cx, [bodies, workspace, wf = *selected]() -> asio::awaitable<void> {
      auto job = [workspace, wf] {
        return Bodies{wf, build_sample_payload(fs::path(workspace), wf),
                      last_payload_for(load_app_config(), workspace, wf)};
      };
      auto read = co_await screens::run_blocking(std::move(job));
      if (read) bodies.set(std::move(*read));
    });
  }

  const screens::RunDetailInputs in = screens::run_detail_inputs(ctx, workspace);
  RunDetailProps p;
  p.summary = in.workflow ? summary.get() : WorkflowIoSummary{};
  p.runs = ctx.runs.get();
  p.actions = ctx.run_actions.get();
  p.related_logs = in.workflow_logs;
  if (in.workflow) {
    const auto& b = bodies.get();
    if (b.workflow == *in.workflow) {
      p.sample_payload = b.sample;
      p.remembered_payload = b.remembered;
    }
  }
  p.status_message = in.health_error;
  p.trigger_refusal = in.trigger_refusal;
  p.workflow_path = in.definition_path;
  p.live = in.live;
  p.workflow_name = in.workflow;
  p.source_text = ctx.source_text;
  p.detail_tab = ctx.detail_tab;
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the service table gives Azurite a log tab
  p.azurite_log = *ctx.service(ServiceKey::Azurite).log_tab;
  p.procedure_presence = ctx.sproc_presence;
  p.on_trigger = [ctx, workspace, spawn] { open_run_dialog_for_selected(run_launch_handles(ctx, spawn), workspace); };
  p.on_refresh = [ctx, spawn] { refresh_workflow_runs(workflow_select_handles(ctx, spawn)); };
  p.on_flush = [ctx] { screens::flush_runs(ctx); };
  // An older run's actions are loaded by the run store beside the newest run's.
  p.opened_runs = ctx.opened_run_actions;
  p.on_expand_run = [ctx, spawn](std::string run) { select_run(workflow_select_handles(ctx, spawn), run); };
  // The toolbar's own start actions, through the services' records.
  p.on_start_azurite = [ctx, workspace, spawn] {
    start_local_service(ServiceCall{ctx, ctx.service(ServiceKey::Azurite), spawn, workspace});
  };
  p.on_start_host = [ctx, workspace, spawn] {
    start_local_service(ServiceCall{ctx, ctx.service(ServiceKey::FuncHost), spawn, workspace});
  };
  p.workflow_count = in.workflow_count;
  p.workflows_problem = in.workflows_problem;
  p.azurite_status = ctx.service(ServiceKey::Azurite).status.get();
  p.host_status = ctx.service(ServiceKey::FuncHost).status.get();
  p.services_ready = in.services_ready;
  p.services_starting = in.services_starting;
  p.light = ctx.light_theme.get();
  return run_detail(std::move(p));
}

}  // namespace

Element run_detail_view(const std::string& workspace) {
  return component(RunDetailHost, HostProps{workspace}, "RunDetailHost");
}

}  // namespace corvane::screens::run_detail
