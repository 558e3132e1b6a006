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

namespace corvane::run_detail {

using namespace ui;
namespace fs = std::filesystem;

namespace {

struct HostProps {
  std::string workspace;
  bool operator==(const HostProps&) const = default;
};

// Empties the shown history; with a workflow selected its runs from now on are the only
// ones that come back.
void flush_history(const MainContext& ctx) {
  ctx.runs.set({});
  ctx.run_actions.set({});
  const auto selected = ctx.selected_workflow.peek();
  if (!selected) return;
  ctx.workflows_with_runs.update([&](NameSet& s) { s.erase(*selected); });
  const std::string now = format_rfc3339_utc(std::chrono::system_clock::now());
  ctx.flush_cutoffs.update([&](NameMap<std::string>& m) { m[*selected] = now; });
}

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

  RunDetailProps p;
  p.summary = selected ? summary.get() : WorkflowIoSummary{};
  p.runs = ctx.runs.get();
  p.actions = ctx.run_actions.get();
  if (selected) {
    for (const auto& e : ctx.logs.get())
      if (contains(e.text, *selected)) p.related_logs.push_back(e);
    const auto& s = sample.get();
    if (s.first == *selected) p.sample_payload = s.second;
    for (const auto& w : ctx.workflows.get())
      if (w.name == *selected && w.error) p.status_message = w.error;
    p.workflow_path = (resolve_project_dir(fs::path(workspace)) / *selected / "workflow.json").string();
    p.live = ctx.running_workflows.get().contains(*selected);
  }
  p.workflow_name = selected;
  p.source_text = ctx.source_text;
  p.detail_tab = ctx.detail_tab;
  p.azurite_log = ctx.azurite_log;
  p.procedure_presence = ctx.sproc_presence;
  p.on_trigger = [ctx, workspace] { open_run_dialog_for_selected(run_launch_handles(ctx, {}), workspace); };
  p.on_refresh = [ctx] { refresh_workflow_runs(workflow_select_handles(ctx, {})); };
  p.on_flush = [ctx] { flush_history(ctx); };
  // A run block loads its own run's actions; the window's list stays the newest run's.
  p.on_expand_run = [](std::string) {};
  p.on_start_azurite = [ctx] { start_azurite(ctx.azurite_status, ctx.azurite_process, ctx.logs); };
  p.on_start_host = [ctx, workspace] { start_func(func_host_handles(ctx, {}), fs::path(workspace)); };
  p.workflow_count = ctx.workflows.get().size();
  p.azurite_status = ctx.azurite_status.get();
  p.host_status = ctx.func_status.get();
  p.services_ready = p.azurite_status == ServiceStatus::Running && p.host_status == ServiceStatus::Running;
  p.services_starting = p.azurite_status == ServiceStatus::Starting || p.host_status == ServiceStatus::Starting;
  p.light = ctx.light_theme.get();
  return run_detail(std::move(p));
}

}  // namespace

Element run_detail_view(const std::string& workspace) {
  return component(RunDetailHost, HostProps{workspace}, "RunDetailHost");
}

}  // namespace corvane::run_detail
