#include "screens/side_panels/side_panels.h"

#include <fmt/format.h>

#include <filesystem>

#include "screens/data_panel/db_panel.h"
#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "services/project/data_panel.h"
#include "services/project/workspace_scans.h"
#include "common/utils.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

void write_data_panel_connections(const MainContext& ctx, DataPanelConnections c) {
  // One member after another, each replaced whole: readers see every write at once.
  ctx.sql_workflows.set(NameSet(c.sql_workflows.begin(), c.sql_workflows.end()));
  ctx.msi_workflows.set(NameSet(c.msi_workflows.begin(), c.msi_workflows.end()));
  ctx.sql_connections.set(std::move(c.sql_connections));
  ctx.sb_namespace.set(std::move(c.sb_namespace));
  ctx.sb_queue_refs.set(std::move(c.sb_queue_refs));
  ctx.sb_namespace_setting.set(std::move(c.sb_namespace_setting));
  ctx.sb_connection_settings.set(std::move(c.sb_connection_settings));
  ctx.sftp_connections.set(std::move(c.sftp_connections));
  ctx.blob_connections.set(std::move(c.blob_connections));
  ctx.cosmos_connections.set(std::move(c.cosmos_connections));
  ctx.azure_webjobs_storage.set(std::move(c.azure_webjobs_storage));
}

rt::awaitable<void> reload_data_panel_connections(std::string workspace,
                                                  std::shared_ptr<const MainScreenServices> services,
                                                  MainContext ctx) {
  auto job = [workspace, services] { return services->data_panel_reload(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  write_data_panel_connections(ctx, found ? std::move(*found) : DataPanelConnections{});
}

rt::awaitable<void> reload_blob_storage_state(std::string workspace,
                                              std::shared_ptr<const MainScreenServices> services, MainContext ctx) {
  auto mode_job = [workspace, services] { return services->storage_environment(fs::path(workspace)); };
  auto mode = co_await run_blocking(std::move(mode_job));
  ctx.storage_env.set(mode ? *mode : StorageEnvironment::Unknown);
  auto list_job = [workspace, services] { return services->blob_storage_connections(fs::path(workspace)); };
  auto list = co_await run_blocking(std::move(list_job));
  ctx.blob_connections.set(list ? std::move(*list) : std::vector<BlobConnection>{});
}

void handle_connections_changed(const MainContext& ctx, const PanelSpawner& spawn, const std::string& workspace,
                                std::shared_ptr<const MainScreenServices> services, const std::string& message) {
  push_log(ctx.logs, message, 2);
  spawn([workspace, services, ctx] { return reload_data_panel_connections(workspace, services, ctx); });
}

void toggle_data_panel(const MainContext& ctx, const PanelSpawner& spawn, const std::string& workspace,
                       std::shared_ptr<const MainScreenServices> services) {
  const bool opening = !ctx.data_panel_open.peek();
  ctx.data_panel_open.set(opening);
  if (!opening) return;
  ctx.azure_panel_open.set(false);
  spawn([workspace, services, ctx] { return reload_data_panel_connections(workspace, services, ctx); });
}

std::shared_ptr<const MainScreenServices> side_panel_services(Scope& cx) {
  const auto real = default_main_screen_services();
  auto* given = cx.try_use_context<std::shared_ptr<const MainScreenServices>>();
  if (!given || !*given) return real;
  const auto& g = **given;
  if (g.data_panel_reload && g.storage_environment && g.blob_storage_connections) return *given;
  auto mixed = std::make_shared<MainScreenServices>(g);
  if (!mixed->data_panel_reload) mixed->data_panel_reload = real->data_panel_reload;
  if (!mixed->storage_environment) mixed->storage_environment = real->storage_environment;
  if (!mixed->blob_storage_connections) mixed->blob_storage_connections = real->blob_storage_connections;
  return mixed;
}

namespace {

// The screen's task spawner for a side-panel component; it starts nothing once the
// component is gone.
PanelSpawner bound_spawner(Scope& cx) {
  auto& alive = cx.use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(true); });
  cx.use_effect([flag = alive] { return [flag] { *flag = false; }; });
  Scope* scope = &cx;
  return [scope, flag = alive](std::function<rt::awaitable<void>()> task) {
    if (*flag) spawn_counted(*scope, std::move(task));
  };
}

struct DataPanelSlotProps {
  std::string workspace;
  bool operator==(const DataPanelSlotProps&) const = default;
};

// Owns the data panel's reloads; the panel itself is a child that stays mounted.
Element DataPanelSlot(Scope& cx, const DataPanelSlotProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  PanelSpawner spawn = bound_spawner(cx);
  auto services = side_panel_services(cx);
  DataPanelInputs in = data_panel_inputs(ctx, props.workspace);
  in.on_settings_saved = [ctx, spawn, workspace = props.workspace, services](std::string message) {
    handle_connections_changed(ctx, spawn, workspace, services, message);
  };
  in.on_storage_changed = [ctx, spawn, workspace = props.workspace, services] {
    spawn([=] { return reload_blob_storage_state(workspace, services, ctx); });
  };
  return db_panel(std::move(in));
}

}  // namespace

DataPanelInputs data_panel_inputs(const MainContext& ctx, const std::string& workspace) {
  DataPanelInputs in;
  in.workspace = workspace;
  in.sql_connections = ctx.sql_connections.get();
  in.sb_namespace = ctx.sb_namespace.get();
  in.sb_namespace_setting = ctx.sb_namespace_setting.get();
  in.sb_connection_settings = ctx.sb_connection_settings.get();
  in.sb_queue_refs = ctx.sb_queue_refs.get();
  in.sftp_connections = ctx.sftp_connections.get();
  in.blob_connections = ctx.blob_connections.get();
  in.azure_webjobs_storage = ctx.azure_webjobs_storage.get();
  in.cosmos_connections = ctx.cosmos_connections.get();
  in.storage_mode = ctx.storage_env.get();
  in.storage_running = ctx.azurite_status.get() == ServiceStatus::Running;
  in.open = ctx.data_panel_open;
  in.az_status = ctx.az_status;
  return in;
}

Element PanelToggles(Scope& cx, const PanelTogglesProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  PanelSpawner spawn = bound_spawner(cx);
  auto services = side_panel_services(cx);
  const bool open = ctx.data_panel_open.get();
  return button()
      .cls(open ? "btn btn-small btn-panel active" : "btn btn-small btn-panel")
      .title("SQL & Service Bus connections — test & configure")
      .on_click([ctx, spawn, workspace = props.workspace, services] {
        toggle_data_panel(ctx, spawn, workspace, services);
      })("🔌 Connectors");
}

Element side_panel_slots(const MainContext& ctx, const std::string& workspace) {
  return fragment({div().id("az-panel-slot").attr("class", ctx.azure_panel_open.get() ? "open" : ""),
                   div()
                       .id("db-panel-slot")
                       .attr("class", ctx.data_panel_open.get() ? "open" : "")(
                           component(DataPanelSlot, DataPanelSlotProps{workspace}, "DataPanelSlot"))});
}

}  // namespace corvane::screens
