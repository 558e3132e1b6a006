#include "screens/main_screen.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/project_dir.h"
#include "handlers/workflows/workflow_select.h"
#include "runtime/task_census.h"
#include "screens/blob_watcher.h"
#include "screens/main_screen_parts.h"
#include "services/storage/azurite_client.h"
#include "services/workflows/payload.h"
#include "services/servicebus/sb_testing.h"
#include "services/project/setup_manager.h"
#include "services/sql/sql_log_feed.h"
#include "services/app/update_check.h"
#include "common/utils.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

std::string main_window_title(const std::string& workspace) {
  auto p = fs::path(workspace);
  std::string last = p.filename().string();
  if (last.empty()) last = p.parent_path().filename().string();  // "/a/b/" names b
  if (last == "..") last.clear();                                // a parent step names no folder
  if (last.empty()) last = workspace;
  return fmt::format("Corvane {} — {}", kAppVersion, last);
}

std::string java_folder_for(const std::string& workspace) {
  fs::path project = resolve_project_dir(workspace);
  if (!project.has_parent_path() || project.parent_path() == project) return fmt::format("{}/function_apps", workspace);
  return (project.parent_path() / "function_apps").string();
}

std::shared_ptr<const MainScreenServices> default_main_screen_services() {
  static const auto services = [] {
    auto s = std::make_shared<MainScreenServices>();
    s->setup_state = [](const fs::path& ws) { return detect_setup_state(ws); };
    s->storage_environment = [](const fs::path& ws) { return detect_storage_environment(ws); };
    s->tool_check = [] { return write_tool_check_report(); };
    s->data_panel_connections = [](const fs::path& ws) { return gather_data_panel_connections_without_sftp(ws); };
    s->data_panel_reload = [](const fs::path& ws) { return gather_data_panel_connections(ws); };
    s->blob_storage_connections = [](const fs::path& ws) { return list_blob_storage_connections(ws); };
    s->connector_chips = [](const fs::path& ws) { return collect_workflow_connector_chips(ws); };
    s->azure_context = [](const fs::path& ws) { return read_azure_sb_context(ws); };
    s->blob_containers = [](const fs::path& ws) { return list_blob_trigger_containers(ws); };
    s->list_blob_names = [](const std::string& container) -> std::expected<std::vector<std::string>, std::string> {
      auto blobs = list_blobs(container);
      // A container not created yet holds no blobs; any other failure says nothing.
      if (!blobs && blobs.error().starts_with("HTTP 404")) return std::vector<std::string>{};
      if (!blobs) return std::unexpected(blobs.error());
      std::vector<std::string> names;
      for (auto& b : *blobs) names.push_back(std::move(b.name));
      return names;
    };
    return std::shared_ptr<const MainScreenServices>(std::move(s));
  }();
  return services;
}

void spawn_counted(Scope& cx, std::function<rt::awaitable<void>()> make) {
  cx.spawn([make = std::move(make)]() -> rt::awaitable<void> { co_await rt::counted(kMainScreenTasks, make()); });
}

namespace {
// Up while its hook is kept: a component's hooks go after its tasks were cancelled and
// before its scope is freed, whether or not its effects ever ran.
struct MountedFlag {
  std::shared_ptr<bool> up = std::make_shared<bool>(true);
  MountedFlag() = default;
  MountedFlag(MountedFlag&&) noexcept = default;
  MountedFlag& operator=(MountedFlag&&) noexcept = default;
  ~MountedFlag() {
    if (up) *up = false;
  }
};
}  // namespace

TaskSpawner bound_spawner(Scope& cx) {
  auto& mounted = cx.use_hook<MountedFlag>([] { return MountedFlag(); });
  Scope* scope = &cx;
  return [scope, flag = mounted.up](std::function<rt::awaitable<void>()> task) {
    if (*flag) spawn_counted(*scope, std::move(task));
  };
}

Element MainScreen(Scope& cx, const MainScreenProps& props) {
  // 1. The workspace, 2. the shared state, 3. the title, 4. the link, 5. the Java folder.
  const std::string workspace = props.workspace;
  auto& ctx = cx.use_context<MainContext>();
  cx.set_title(main_window_title(workspace));
  std::optional<WorkspaceLink> workspace_link;
  {
    AppConfig fresh = load_app_config();
    if (auto it = fresh.workspace_links.find(workspace); it != fresh.workspace_links.end()) workspace_link = it->second;
  }
  const std::string java_folder = java_folder_for(workspace);

  std::shared_ptr<const MainScreenServices> services = default_main_screen_services();
  if (auto* given = cx.try_use_context<std::shared_ptr<const MainScreenServices>>(); given && *given) services = *given;

  // 6. The hooks, always all of them and in this order.
  Scope* scope = &cx;
  // Hook 0: the spawner kept by the handles below. Their tasks may resume after
  // the screen is gone (a blob event already on its way, a blocking call ending): they
  // then start nothing.
  const TaskSpawner spawn = bound_spawner(cx);

  // Hook 1: the selected workflow's input and output summary, parsed only when its text changes.
  auto workflow_io = cx.use_memo([source = ctx.source_text] { return summarize_workflow_io(source.get()); });

  // Hook 2: the SQL Dev output channel and its pump.
  cx.use_hook<bool>([&] {
    auto [tx, rx] = rt::unbounded_channel<std::string>();
    install_sql_log_feed(std::move(tx));
    auto pump = std::make_shared<rt::Receiver<std::string>>(std::move(rx));
    spawn_counted(cx,
                  [pump, sql_log = *ctx.service(ServiceKey::Sql).log_tab]() { return pump_sql_output(pump, sql_log); });
    return true;
  });

  // Hook 3: the flags the blob watcher reads; only the first render's pair is kept.
  auto flags = std::make_shared<WatchFlags>();

  // Hook 4: the flag mirror.
  cx.use_hook<bool>([&] {
    spawn_counted(cx, [flags, auto_watch = ctx.auto_trigger, func = ctx.service(ServiceKey::FuncHost).status]() {
      return sync_watch_flags(flags, auto_watch, func);
    });
    return true;
  });

  // Hook 5: the blob watcher thread, stopped when the screen goes.
  auto& watcher = cx.use_hook<BlobWatcher>([&] {
    return start_blob_watcher(workspace, flags,
                              BlobWatchSources{.watched = services->blob_containers,
                                               .list = services->list_blob_names,
                                               .period = services->blob_watch_period});
  });

  // Hook 6: the follower of new blobs.
  cx.use_hook<bool>([&] {
    auto runs = run_launch_handles(ctx, spawn);
    spawn_counted(cx, [slot = watcher.events(), runs]() { return follow_new_blobs(slot, runs); });
    return true;
  });

  // Hooks 7 to 18: the effects.
  cx.use_effect([scope, workspace, services, state = ctx.setup_state] {
    spawn_counted(*scope, [=] { return load_setup_state(workspace, services, state); });
  });
  cx.use_effect([scope, workspace, services, mode = ctx.storage_env] {
    spawn_counted(*scope, [=] { return load_blob_storage_mode(workspace, services, mode); });
  });
  cx.use_effect([az = ctx.az_status, open = ctx.azure_panel_open] { close_azure_panel_on_sign_out(az, open); });
  cx.use_effect([scope, services, tools = ctx.tool_statuses] {
    spawn_counted(*scope, [=] { return run_tool_check(services, tools); });
  });
  cx.use_effect([logs = ctx.logs] { drain_startup_notices(logs); });
  cx.use_effect([scope, workflow_io, sql = ctx.sql_connections, presence = ctx.sproc_presence] {
    auto probe = probe_selected_procedures(workflow_io.get(), sql.get(), presence);
    if (!probe) return;
    spawn_counted(*scope, [presence, probe = std::move(*probe)] {
      return probe_stored_procedures(probe.names, probe.database, presence);
    });
  });
  cx.use_effect([scope, workspace, services, config = ctx.config] {
    if (config.get().workspace_links.contains(workspace)) return;
    spawn_counted(*scope, [=] { return auto_link_workspace(workspace, services, config); });
  });
  cx.use_effect([scope, workspace, services, ctx] {
    spawn_counted(*scope, [=] { return load_data_panel_connections(workspace, services, ctx); });
  });
  cx.use_effect([scope, workspace, services, workflows = ctx.workflows, chips = ctx.workflow_connectors] {
    workflows.get();
    spawn_counted(*scope, [=] { return load_connector_chips(workspace, services, chips); });
  });
  cx.use_effect([scope, ctx] { spawn_counted(*scope, [=] { return refresh_selected_runs_loop(ctx); }); });
  cx.use_effect([scope, ctx] { spawn_counted(*scope, [=] { return track_running_workflows_loop(ctx); }); });
  cx.use_effect([spawn, workspace, ctx] {
    const auto& workflows = ctx.workflows.get();
    if (ctx.selected_workflow.get() || workflows.empty()) return;
    auto handles = workflow_select_handles(ctx, spawn);
    std::string first = workflows.front().name;
    untracked([&] { select_workflow(handles, first, workspace); });
  });

  (void)workspace_link;  // read by the project banners, the Azure block and the setup actions

  return main_layout(ctx, props, java_folder);
}

}  // namespace corvane::screens
