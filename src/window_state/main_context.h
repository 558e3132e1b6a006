#pragma once
// The state every part of one project window shares. Each member is a signal handle:
// copying the record copies handles, and every write re-renders the readers.
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/service_status.h"
#include "common/task_spawner.h"
#include "core/json.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_cli.h"
#include "services/azure_cli/azure_sync.h"
#include "services/data_panel/data_panel.h"
#include "services/mock/server.h"
#include "runtime/runtime.h"
#include "services/app/process.h"
#include "services/scenario/recorder.h"
#include "services/project/run_launch.h"
#include "services/workflows/run_models.h"
#include "services/workflows/run_store.h"
#include "services/servicebus/sb_testing.h"
#include "services/project/setup_state.h"
#include "services/sql/sql_connections.h"
#include "services/sql/sproc_probe.h"
#include "services/app/tool_check.h"
#include "services/workflows/workflows.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

// A kind of outside service a workflow talks to; shown as icons by the workflow list.
enum class WorkflowConnector { ServiceBus, BlobStorage, CosmosDb, Sql, Sftp, EventGrid, HttpOutbound };

// The Azure CLI session as the project window last checked it.
struct AzSignedIn {
  std::string user;
  bool operator==(const AzSignedIn&) const = default;
};
struct AzFailed {
  AzCliError error;  // Other("check failed") when the check itself could not complete
  bool operator==(const AzFailed&) const = default;
};
struct AzChecking {
  bool operator==(const AzChecking&) const = default;
};
using AzSessionState = std::variant<AzChecking, AzSignedIn, AzFailed>;

using NameSet = std::unordered_set<std::string>;
template <class V>
using NameMap = std::unordered_map<std::string, V>;

struct MainContext;
struct LocalService;

// The main views of a project window, the ones the view switch shows. What each looks
// like and mounts is its record in the screens' table (main_views()).
enum class MainView : std::uint8_t { Workflows, Functions, Tests, DevOps, Settings, Graph };
inline constexpr std::size_t kMainViewCount = 6;
using MainViewSet = std::set<MainView>;

// The local services a project window runs: the six of the toolbar in its order, then
// the Java function app's host, which the Functions view starts.
enum class ServiceKey : std::uint8_t { Azurite, ServiceBus, Sql, Cosmos, Mock, FuncHost, JavaHost };
inline constexpr std::size_t kServiceCount = 7;

// What an action of a local service is given: the window's state, the service's record,
// the spawner that binds the action's tasks to the window, and the workspace folder.
struct ServiceCall {
  const MainContext& ctx;
  const LocalService& service;
  TaskSpawner spawn;
  std::string workspace;
};
using ServiceAction = void (*)(const ServiceCall&);
// What the window's close does for a service that still runs: what its Stop does, with
// the same console lines and file restores, as a task that no longer needs the window.
using ServiceClose = rt::awaitable<void> (*)(MainContext ctx, std::string workspace);

// One kind of local service, the same in every window: the handlers' table fills it.
struct ServiceKind {
  ServiceKey key;
  std::string_view label;
  std::string (*command)();  // the detail text of its block: shown, never run
  bool child_slot = false;   // runs a child process of ours in a ManagedProcess slot
  bool server_slot = false;  // runs a server task of the program (the mock server)
  bool log_tab = false;      // has a tab of its own in the log panel
  // A service this one needs running; a start while that one is starting waits for it.
  std::optional<ServiceKey> needs;
  ServiceAction start = nullptr;  // none: no block in the toolbar
  ServiceAction stop = nullptr;
  ServiceAction reset = nullptr;  // none: no reset button
  std::string_view reset_title;
  ServiceClose close = nullptr;
};

// One local service of one window: what it is and what the window holds of it.
struct LocalService {
  ServiceKey key;
  std::string label;
  std::string command;
  ui::Signal<ServiceStatus> status;
  std::shared_ptr<ManagedProcess> slot;    // its child; none unless the kind has one
  std::shared_ptr<MockServerSlot> server;  // its server task; the mock server's only
  std::optional<ui::Signal<std::vector<std::string>>> log_tab;
  std::optional<ServiceKey> needs;
  ServiceAction start = nullptr, stop = nullptr, reset = nullptr;
  std::string reset_title;
  ServiceClose close = nullptr;
};

// The data panel group (sql_connections, sb_queue_refs, … as signals) comes from its
// record, DataPanelLists, and is filled together by the data-panel gathering.
struct MainContext : DataPanelLists<ui::Signal> {
  template <class T>
  using S = ui::Signal<T>;

  // Out of line: the record copies and drops some fifty handles, code every file that
  // holds one would otherwise make again.
  MainContext();
  MainContext(const MainContext&);
  MainContext(MainContext&&) noexcept;
  MainContext& operator=(const MainContext&);
  MainContext& operator=(MainContext&&) noexcept;
  ~MainContext();

  // The record of `key`.
  const LocalService& service(ServiceKey key) const { return (*services)[static_cast<std::size_t>(key)]; }

  S<AppConfig> config;
  // The window's local services, one record each, in ServiceKey order.
  std::shared_ptr<const std::vector<LocalService>> services;
  ConsoleLog logs;
  S<std::vector<WorkflowItem>> workflows;
  // Why the host's workflow list is not (yet) there: it has not answered, answered too
  // much, or never answered. None while loading normally and once it is loaded.
  S<std::optional<std::string>> workflows_problem;
  // The selected workflow's runs and actions on show, written only through run_store().
  S<std::vector<RunItem>> runs;
  S<std::vector<ActionItem>> run_actions;  // of the newest run
  S<RunActionsCache> opened_run_actions;   // of the other runs opened
  S<std::optional<std::string>> selected_workflow;
  S<std::string> source_text;
  S<NameSet> running_workflows;
  S<NameSet> workflows_with_runs;
  S<NameMap<std::string>> flush_cutoffs;
  S<NameMap<std::uint64_t>> last_triggered;  // Unix seconds; 0 when the clock can't be read
  S<NameMap<std::vector<WorkflowConnector>>> workflow_connectors;
  S<NameMap<SprocPresence>> sproc_presence;
  S<std::optional<RunDialogState>> run_dialog;
  S<std::optional<RunGateState>> run_gate;
  S<MainView> view;
  S<std::string> detail_tab;
  // The views mounted so far: each stays mounted, hidden, once it has been opened.
  S<MainViewSet> opened_views;
  S<bool> data_panel_open;
  S<bool> azure_panel_open;
  S<bool> link_dialog_open;
  S<bool> auto_trigger;
  S<RecorderState> recorder;
  S<std::optional<SetupState>> setup_state;
  S<StorageEnvironment> storage_env;
  S<SyncCache> azure_map;  // the Azure panel's comparison results, kept while the window lives
  S<std::vector<ToolCheck>> tool_statuses;
  S<bool> tools_banner_dismissed;
  S<AzSessionState> az_status;
  S<std::optional<std::string>> az_tenant;
  // The root window's two signals, handed down.
  S<bool> light_theme;
  S<bool> app_flag;
};

// A fresh record: the settings read from config.json, every other member at its initial
// value, and the root window's two handles. Call it inside the providing component's
// render so that the signals belong to that window.
// `kinds` (the handlers' table, local_service_kinds()) makes the service records, one per
// key; a key the table lacks gets a record with its state and no actions.
MainContext new_main_context(ui::Signal<bool> light_theme, ui::Signal<bool> app_flag,
                             std::span<const ServiceKind> kinds);

// The owner of the runs and actions on show, over this window's signals.
RunStore run_store(const MainContext& ctx);

// The workspace's Azure link as config.json holds it now (another window or the user may
// have written it since the window opened), else as the window's settings hold it.
// `track`: the caller renders again when the window's settings change.
std::optional<WorkspaceLink> current_workspace_link(const MainContext& ctx, const std::string& workspace, bool track);

}  // namespace corvane
