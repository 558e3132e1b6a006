/*
 * Connects the toolbar, the two side panels and the link dialog to the signals of the window's
 * MainContext. A click or a panel callback flips an open flag or spawns a reload; the reload scans
 * on the blocking pool and writes its result into the signals, from which the slots build the
 * inputs of their panels. The open flags are shared: opening one side panel through its toggle
 * closes the other. The slot components own the spawners and callbacks, while the panels they host
 * get values and signals.
 */
#include "screens/side_panels/side_panels.h"

#include <fmt/format.h>

#include <filesystem>
#include <tuple>
#include <type_traits>

#include "screens/azure_link_dialog/azure_link_dialog.h"
#include "screens/azure_panel/azure_panel.h"
#include "screens/data_panel/data_panel.h"
#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "services/data_panel/data_panel.h"
#include "services/project/workspace_scans.h"
#include "common/utils.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

namespace {

// Calls f with each member of `a` and the same member of `b`, in member order.
template <class A, class B, class F>
void each_member_pair(A& a, B& b, F f) {
  // Both packs expand together in one comma fold, so pairs are formed by position and visited left
  // to right. The two member lists must have the same length, or this does not compile, and the
  // same order.
  std::apply([&](auto&... x) { std::apply([&](auto&... y) { (f(x, y), ...); }, data_panel_members(b)); },
             data_panel_members(a));
}

}  // namespace

void write_data_panel_connections(const MainContext& ctx, DataPanelConnections c, SftpList sftp) {
  // One member after another, each replaced whole: readers see every write at once.
  each_member_pair(ctx, c, [sftp]<class T>(const Signal<T>& to, T& from) {
    // The SFTP list is recognised by its type at compile time. The return leaves only this call of
    // the lambda, so with Keep the members after it are still written.
    if constexpr (std::is_same_v<T, std::vector<SftpConnection>>) {
      if (sftp == SftpList::Keep) return;
    }
    // Moving is fine because c is this function's own copy and each of its members is visited
    // once.
    to.set(std::move(from));
  });
}

DataPanelConnections read_data_panel_connections(const MainContext& ctx) {
  DataPanelConnections c;
  each_member_pair(ctx, c, []<class T>(const Signal<T>& from, T& to) { to = from.get(); });
  return c;
}

rt::awaitable<void> reload_data_panel_connections(std::string workspace,
                                                  std::shared_ptr<const MainScreenServices> services, MainContext ctx) {
  auto job = [workspace, services] { return services->data_panel_reload(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  // If the job breaks down, default-constructed connections are written instead, so lists from an
  // earlier scan do not pass for the current ones.
  write_data_panel_connections(ctx, found ? std::move(*found) : DataPanelConnections{});
}

rt::awaitable<void> reload_blob_storage_state(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                              MainContext ctx) {
  // The two scans run one after the other, and the mode is published before the second begins.
  // Each has its own fallback, Unknown or an empty list, so a failure of one does not stop the
  // other. Capturing services keeps the function objects alive while the worker runs.
  auto mode_job = [workspace, services] { return services->storage_environment(fs::path(workspace)); };
  auto mode = co_await run_blocking(std::move(mode_job));
  ctx.storage_env.set(mode ? *mode : StorageEnvironment::Unknown);
  auto list_job = [workspace, services] { return services->blob_storage_connections(fs::path(workspace)); };
  auto list = co_await run_blocking(std::move(list_job));
  ctx.blob_connections.set(list ? std::move(*list) : std::vector<BlobConnection>{});
}

void handle_connections_changed(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                                std::shared_ptr<const MainScreenServices> services, const std::string& message) {
  push_log(ctx.logs, message, LogLevel::Warning);
  spawn([workspace, services, ctx] { return reload_data_panel_connections(workspace, services, ctx); });
}

void toggle_data_panel(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                       std::shared_ptr<const MainScreenServices> services) {
  // The new value is worked out once, before the write, and steers the rest. Closing returns early
  // and leaves the loaded lists in their signals; opening spawns a fresh scan, so settings edited
  // in the meantime show up.
  const bool opening = !ctx.data_panel_open.peek();
  ctx.data_panel_open.set(opening);
  if (!opening) return;
  ctx.azure_panel_open.set(false);
  spawn([workspace, services, ctx] { return reload_data_panel_connections(workspace, services, ctx); });
}

namespace {

// Refreshes the workflow list from one of two sources: the running host, or the files of the
// workspace when the host is not running. A failed listing or scan leaves the present list
// untouched.
rt::awaitable<void> refresh_workflows_after_pull(std::string workspace, bool host_running,
                                                 ui::Signal<std::vector<WorkflowItem>> workflows) {
  if (host_running) {
    auto listed = co_await list_workflows();
    if (!listed) co_return;
    auto job = [workspace] { return map_workflow_trigger_providers(fs::path(workspace)); };
    auto providers = co_await run_blocking(std::move(job));
    // The scan only fills gaps in the host's answer. If the host lists A without a provider and B
    // with one, and the scan knows both, A takes the scanned id and B keeps its own. If the scan
    // fails, the host's list is still published as it came.
    if (providers) {
      for (auto& w : *listed) {
        if (w.service_provider_id) continue;
        if (auto it = providers->find(w.name); it != providers->end()) w.service_provider_id = it->second;
      }
    }
    workflows.set(std::move(*listed));
    co_return;
  }
  auto list_job = [workspace] { return scan_workflow_triggers(fs::path(workspace)); };
  auto scanned = co_await run_blocking(std::move(list_job));
  // An empty scan counts as no answer here and does not clear the list, unlike an empty listing
  // from the host, which replaces it.
  if (scanned && !scanned->empty()) workflows.set(std::move(*scanned));
}

// The window's copy of the settings follows the new link (and with it the Azure panel),
// then the setup state is detected again.
rt::awaitable<void> reload_after_link(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                      MainContext ctx) {
  auto config_job = [] { return load_app_config(); };
  auto cfg = co_await run_blocking(std::move(config_job));
  // A failed load keeps the old config, and the setup state is detected all the same. On success
  // the config is set first, so the slots can pick up the new link without waiting for the
  // detection.
  if (cfg) ctx.config.set(std::move(*cfg));
  co_await load_setup_state(workspace, services, ctx.setup_state);
}

}  // namespace

void handle_workflow_pulled(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                            const std::string& name) {
  push_log(ctx.logs, fmt::format("⬇ {} pulled from Azure", name), LogLevel::Success);
  // The status is sampled when the pull is reported and travels with the task; a host that starts
  // or stops afterwards does not change the source used for this refresh.
  const bool running = ctx.service(ServiceKey::FuncHost).status.peek() == ServiceStatus::Running;
  spawn([workspace, running, workflows = ctx.workflows] {
    return refresh_workflows_after_pull(workspace, running, workflows);
  });
}

void handle_linked(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                   std::shared_ptr<const MainScreenServices> services, const std::string& summary) {
  push_log(ctx.logs, summary, LogLevel::Success);
  spawn([workspace, services, ctx] { return reload_after_link(workspace, services, ctx); });
}

// Takes no spawner because opening this panel starts no reload here. Closing it leaves the data
// panel's flag alone.
void toggle_azure_panel(const MainContext& ctx) {
  const bool opening = !ctx.azure_panel_open.peek();
  ctx.azure_panel_open.set(opening);
  if (opening) ctx.data_panel_open.set(false);
}

// Picks the services the slots work with. Without a context, or with a null pointer in it, the
// defaults are used; a set with the four functions tested below is returned as it is; otherwise
// the gaps are filled from the defaults.
std::shared_ptr<const MainScreenServices> side_panel_services(Scope& cx) {
  const auto real = default_main_screen_services();
  auto* given = cx.try_use_context<std::shared_ptr<const MainScreenServices>>();
  if (!given || !*given) return real;
  const auto& g = **given;
  if (g.data_panel_reload && g.storage_environment && g.blob_storage_connections && g.setup_state) return *given;
  // The given set is const and may be shared, so the gaps are filled in a copy. For example, a
  // context that supplies only storage_environment keeps that function and takes the other three
  // from the defaults.
  auto mixed = std::make_shared<MainScreenServices>(g);
  if (!mixed->data_panel_reload) mixed->data_panel_reload = real->data_panel_reload;
  if (!mixed->storage_environment) mixed->storage_environment = real->storage_environment;
  if (!mixed->blob_storage_connections) mixed->blob_storage_connections = real->blob_storage_connections;
  if (!mixed->setup_state) mixed->setup_state = real->setup_state;
  return mixed;
}

namespace {

struct DataPanelSlotProps {
  std::string workspace;
  bool operator==(const DataPanelSlotProps&) const = default;
};

// Owns the data panel's reloads; the panel itself is a child that stays mounted.
Element DataPanelSlot(Scope& cx, const DataPanelSlotProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  TaskSpawner spawn = bound_spawner(cx);
  auto services = side_panel_services(cx);
  DataPanelInputs in = data_panel_inputs(ctx, props.workspace);
  // Saved settings can affect any connection, so this callback logs the message and rescans the
  // whole set, while the storage callback below reloads just the storage mode and the blob list.
  in.on_settings_saved = [ctx, spawn, workspace = props.workspace, services](std::string message) {
    handle_connections_changed(ctx, spawn, workspace, services, message);
  };
  in.on_storage_changed = [ctx, spawn, workspace = props.workspace, services] {
    // The inner lambda copies the captures once more, so the spawned task does not depend on this
    // callback, which may be replaced at a later render.
    spawn([=] { return reload_blob_storage_state(workspace, services, ctx); });
  };
  return data_panel(std::move(in));
}

struct AzurePanelSlotProps {
  std::string workspace;
  bool operator==(const AzurePanelSlotProps&) const = default;
};

// Hands the Azure panel what the window knows; the panel stays mounted in its slot.
Element AzurePanelSlot(Scope& cx, const AzurePanelSlotProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  TaskSpawner spawn = bound_spawner(cx);
  std::vector<std::string> names;
  for (const auto& w : ctx.workflows.get()) names.push_back(w.name);
  std::optional<std::string> tenant;
  // Serves as the key of the panel. Subscription "s", group "g" and app "a" give "s/g/a"; without
  // an app name it is "s/g/", and without a link it stays empty. A linked key contains two
  // slashes, so it cannot equal the unlinked one.
  std::string linked_to;
  const auto& links = ctx.config.get().workspace_links;
  if (auto it = links.find(props.workspace); it != links.end()) {
    tenant = it->second.tenant_id;
    linked_to = fmt::format("{}/{}/{}", it->second.subscription_id, it->second.resource_group,
                            it->second.logic_app_name.value_or(""));
  }
  // The panel reads the link when it mounts: a new link mounts it afresh.
  return screens::azure_panel(screens::AzurePanelProps{.workspace = props.workspace,
                                                       .local_workflows = std::move(names),
                                                       .tenant_id = std::move(tenant),
                                                       .sync_cache = ctx.azure_map,
                                                       .open = ctx.azure_panel_open,
                                                       .on_workflow_pulled =
                                                           [ctx, spawn, workspace = props.workspace](std::string name) {
                                                             handle_workflow_pulled(ctx, spawn, workspace, name);
                                                           }})
      .key(linked_to);
}

struct LinkDialogSlotProps {
  std::string workspace;
  bool operator==(const LinkDialogSlotProps&) const = default;
};

Element LinkDialogSlot(Scope& cx, const LinkDialogSlotProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  TaskSpawner spawn = bound_spawner(cx);
  auto services = side_panel_services(cx);
  // Mounted for the window's life, so that the report of a link outlives the dialog.
  if (!ctx.link_dialog_open.get()) return Element();
  return screens::azure_link_dialog(screens::AzureLinkDialogProps{
      .workspace = props.workspace,
      .open = ctx.link_dialog_open,
      .on_linked = [ctx, spawn, workspace = props.workspace, services](std::string summary) {
        handle_linked(ctx, spawn, workspace, services, summary);
      }});
}

}  // namespace

// Mixes two kinds of input: the connections, storage mode and running flag are values read now,
// whereas open and az_status are passed on as signals. The callbacks are left unset for
// DataPanelSlot to add.
DataPanelInputs data_panel_inputs(const MainContext& ctx, const std::string& workspace) {
  DataPanelInputs in;
  in.workspace = workspace;
  in.connections = read_data_panel_connections(ctx);
  in.storage_mode = ctx.storage_env.get();
  // Any status other than Running, such as one on the way up, counts as not running.
  in.storage_running = ctx.service(ServiceKey::Azurite).status.get() == ServiceStatus::Running;
  in.open = ctx.data_panel_open;
  in.az_status = ctx.az_status;
  return in;
}

Element PanelToggles(Scope& cx, const PanelTogglesProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  TaskSpawner spawn = bound_spawner(cx);
  auto services = side_panel_services(cx);
  const bool open = ctx.data_panel_open.get();
  Element data_panel_button = button()
                                  .cls(open ? "btn btn-small btn-panel active" : "btn btn-small btn-panel")
                                  .title("SQL & Service Bus connections — test & configure")
                                  .on_click([ctx, spawn, workspace = props.workspace, services] {
                                    toggle_data_panel(ctx, spawn, workspace, services);
                                  })("🔌 Connectors");
  const auto& az = ctx.az_status.get();
  const bool signed_in = std::holds_alternative<AzSignedIn>(az);
  // Both states without a sign-in disable the button; the title tells a check still under way from
  // a sign-in that is needed.
  const char* az_title = signed_in ? "Compare local workflows with Azure"
                         : std::holds_alternative<AzChecking>(az)
                             ? "Checking your Azure sign-in…"
                             : "Sign in to Azure to compare workflows — use Sign in above";
  // The active look needs a sign-in as well as the open flag, so a disabled button is never drawn
  // as pressed.
  Element azure = button()
                      .cls(signed_in && ctx.azure_panel_open.get() ? "btn btn-small btn-panel btn-azure active"
                                                                   : "btn btn-small btn-panel btn-azure")
                      .disabled(!signed_in)
                      .title(az_title)
                      .on_click([ctx] { toggle_azure_panel(ctx); })("☁ Azure");
  // Stands here until the project banners carry the link button.
  Element link = button()
                     .cls("btn btn-small btn-link-azure")
                     .title("Link this workspace to its Logic App in Azure")
                     .on_click([open = ctx.link_dialog_open] { open.set(true); })("🔗 Link to Azure");
  return fragment({std::move(data_panel_button), std::move(azure), std::move(link)});
}

namespace {

// An open slot is a dialog the toolbar opened beside the views (it shuts from there
// again): it says so, as every overlay of the page does.
Element side_slot(std::string_view id, std::string_view label, bool open, Element panel) {
  // The panel is added whether the slot is open or not; closing changes the class and drops the
  // dialog role and label, but the child stays mounted and keeps its state.
  Element slot = div().id(id).attr("class", open ? "open" : "");
  if (open) slot.attr("role", "dialog").attr("aria-label", label);
  return std::move(slot)(std::move(panel));
}

}  // namespace

// The open flags are read here, outside the slot components, whose only property is the workspace;
// they fetch the rest from the context themselves.
Element side_panel_slots(const MainContext& ctx, const std::string& workspace) {
  return fragment({side_slot("az-panel-slot", "Azure", ctx.azure_panel_open.get(),
                             component(AzurePanelSlot, AzurePanelSlotProps{workspace}, "AzurePanelSlot")),
                   side_slot("db-panel-slot", "Connectors", ctx.data_panel_open.get(),
                             component(DataPanelSlot, DataPanelSlotProps{workspace}, "DataPanelSlot"))});
}

Element link_dialog_slot(const std::string& workspace) {
  return component(LinkDialogSlot, LinkDialogSlotProps{workspace}, "LinkDialogSlot");
}

}  // namespace corvane::screens
