#pragma once
// The pieces of the main screen: its element tree and the bodies of its background work.
#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "common/task_spawner.h"
#include "handlers/workflows/run_request.h"
#include "screens/blob_watcher.h"
#include "window_state/main_context.h"
#include "screens/main_screen.h"
#include "services/workflows/payload.h"
#include "ui/component.h"

namespace corvane::screens {

// Starts a task bound to the screen that counts among its tasks while it runs.
void spawn_counted(ui::Scope& cx, std::function<rt::awaitable<void>()> make);
// The same as a spawner that handles and the tasks holding them may keep: it starts
// counted tasks bound to `cx` while `cx` is mounted and nothing once it is gone, so a
// task that resumes after its component went starts nothing in a scope that no longer
// exists. Its hook stands where the call stands among the component's hooks.
TaskSpawner bound_spawner(ui::Scope& cx);

// The window's element tree below the shared state.
ui::Element main_layout(const MainContext& ctx, const MainScreenProps& props, const std::string& java_folder);

// Moves SQL Dev output lines into the SQL Dev list, stamped, keeping the newest 1001.
rt::awaitable<void> pump_sql_output(std::shared_ptr<rt::Receiver<std::string>> lines,
                                    ui::Signal<std::vector<std::string>> sql_log);
// Every 300 ms copies the automatic-follow switch and whether the Functions host runs.
rt::awaitable<void> sync_watch_flags(std::shared_ptr<WatchFlags> flags, ui::Signal<bool> auto_watch,
                                     ui::Signal<ServiceStatus> func_status);
// Takes the watcher's events and follows the run each new blob should start.
rt::awaitable<void> follow_new_blobs(std::shared_ptr<BlobEventSlot> slot, RunLaunchHandles handles);

rt::awaitable<void> load_setup_state(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                     ui::Signal<std::optional<SetupState>> state);
rt::awaitable<void> load_blob_storage_mode(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                           ui::Signal<StorageEnvironment> mode);
void close_azure_panel_on_sign_out(const ui::Signal<AzSessionState>& az, const ui::Signal<bool>& panel_open);
rt::awaitable<void> run_tool_check(std::shared_ptr<const MainScreenServices> services,
                                   ui::Signal<std::vector<ToolCheck>> tools);
// Marks the selected workflow's stored procedures not yet known as Probing and returns
// the names and database to probe; none without procedures or a named database.
struct ProcedureProbe {
  std::vector<std::string> names;
  std::string database;
};
std::optional<ProcedureProbe> probe_selected_procedures(const WorkflowIoSummary& io,
                                                        const std::vector<SqlConnectionTarget>& targets,
                                                        const ui::Signal<NameMap<SprocPresence>>& presence);
// Asks the local SQL container about each name in turn, one connection each, and writes
// Found or Missing as each answer comes; a name whose check fails keeps its value.
using ProcedureCheck =
    std::function<std::expected<bool, std::string>(const std::string& database, const std::string& name)>;
rt::awaitable<void> probe_stored_procedures(std::vector<std::string> names, std::string database,
                                            ui::Signal<NameMap<SprocPresence>> presence, ProcedureCheck check = {});
rt::awaitable<void> auto_link_workspace(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                        ui::Signal<AppConfig> config);
rt::awaitable<void> load_data_panel_connections(std::string workspace,
                                                std::shared_ptr<const MainScreenServices> services, MainContext ctx);
rt::awaitable<void> load_connector_chips(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                         ui::Signal<NameMap<std::vector<WorkflowConnector>>> chips);
rt::awaitable<void> refresh_selected_runs_loop(MainContext ctx);
rt::awaitable<void> track_running_workflows_loop(MainContext ctx);

}  // namespace corvane::screens
