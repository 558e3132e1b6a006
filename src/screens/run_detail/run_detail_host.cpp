// The run detail view as the project window mounts it: its properties read from the
// window's shared state and its handlers wired to the window's loops and services.
#include <chrono>
#include <filesystem>

#include "core/datetime.h"
#include "core/text.h"
#include "handlers/funchost/func_start.h"
#include "handlers/storage/azurite.h"
#include "handlers/workflows/run_request.h"
#include "handlers/workflows/workflow_select.h"
#include "runtime/runtime.h"
#include "screens/main_context.h"
#include "screens/run_detail/run_detail.h"
#include "screens/workflows_view/workflows_view.h"

namespace corvane::run_detail {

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
  auto source = ctx.source_text;
  auto summary = cx.use_memo([source] { return summarize_workflow_io(source.get()); });
  // The sample body of the selected workflow: read from its files off the UI thread.
  auto sample = cx.use_signal(std::pair<std::string, std::string>{});
  auto& sample_for = cx.use_hook<std::optional<std::string>>([] { return std::optional<std::string>{}; });

  const auto selected = ctx.selected_workflow.get();
  if (selected && sample_for != selected) {
    sample_for = selected;
    const AppConfig cfg = ctx.config.peek();
    cx.spawn([sample, cfg, workspace, wf = *selected]() -> asio::awaitable<void> {
      auto job = [cfg, workspace, wf] {
        if (auto last = last_payload_for(cfg, workspace, wf)) return *last;
        return build_sample_payload(fs::path(workspace), wf);
      };
      auto body = co_await rt::spawn_blocking(std::move(job));
      sample.set({wf, std::move(body)});
    });
  }

  const screens::RunDetailInputs in = screens::run_detail_inputs(ctx, workspace);
  RunDetailProps p;
  p.summary = in.workflow ? summary.get() : WorkflowIoSummary{};
  p.runs = ctx.runs.get();
  p.actions = ctx.run_actions.get();
  p.related_logs = in.workflow_logs;
  if (in.workflow) {
    const auto& s = sample.get();
    if (s.first == *in.workflow) p.sample_payload = s.second;
  }
  p.status_message = in.health_error;
  p.workflow_path = in.definition_path;
  p.live = in.live;
  p.workflow_name = in.workflow;
  p.source_text = ctx.source_text;
  p.detail_tab = ctx.detail_tab;
  p.azurite_log = ctx.azurite_log;
  p.procedure_presence = ctx.sproc_presence;
  p.on_trigger = [ctx, workspace] { open_run_dialog_for_selected(run_launch_handles(ctx, {}), workspace); };
  p.on_refresh = [ctx] { refresh_workflow_runs(workflow_select_handles(ctx, {})); };
  p.on_flush = [ctx] { screens::flush_runs(ctx); };
  // A run block loads its own run's actions; the window's list stays the newest run's.
  p.on_expand_run = [](std::string) {};
  p.on_start_azurite = [ctx] { start_azurite(ctx.azurite_status, ctx.azurite_process, ctx.logs); };
  p.on_start_host = [ctx, workspace] { start_func(func_host_handles(ctx, {}), fs::path(workspace)); };
  p.workflow_count = in.workflow_count;
  p.workflows_problem = in.workflows_problem;
  p.azurite_status = ctx.azurite_status.get();
  p.host_status = ctx.func_status.get();
  p.services_ready = in.services_ready;
  p.services_starting = in.services_starting;
  p.light = ctx.light_theme.get();
  return run_detail(std::move(p));
}

}  // namespace

Element run_detail_view(const std::string& workspace) {
  return component(RunDetailHost, HostProps{workspace}, "RunDetailHost");
}

}  // namespace corvane::run_detail
