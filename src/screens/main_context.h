#pragma once
// The state every part of one project window shares. Each member is a signal handle:
// copying the record copies handles, and every write re-renders the readers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/service_status.h"
#include "core/json.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_cli.h"
#include "services/azure_cli/azure_sync.h"
#include "services/data_panel/data_panel.h"
#include "services/mock/server.h"
#include "services/app/process.h"
#include "services/scenario/recorder.h"
#include "services/project/run_launch.h"
#include "services/workflows/run_models.h"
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

// The data panel group (sql_connections, sb_queue_refs, … as signals) comes from its
// record, DataPanelLists, and is filled together by the data-panel gathering.
struct MainContext : DataPanelLists<ui::Signal> {
  template <class T>
  using S = ui::Signal<T>;

  S<AppConfig> config;
  // The local services: storage emulator, Functions host, Java function app, Service Bus
  // emulator, Cosmos DB emulator, SQL container, mock server.
  S<ServiceStatus> azurite_status;
  S<ServiceStatus> func_status;
  S<ServiceStatus> java_status;
  S<ServiceStatus> sb_status;
  S<ServiceStatus> cosmos_status;
  S<ServiceStatus> sql_status;
  S<ServiceStatus> mock_status;
  S<std::shared_ptr<ManagedProcess>> azurite_process;
  S<std::shared_ptr<ManagedProcess>> func_process;
  S<std::shared_ptr<ManagedProcess>> java_process;
  S<std::shared_ptr<ManagedProcess>> sb_process;
  S<std::shared_ptr<ManagedProcess>> cosmos_process;
  S<std::shared_ptr<ManagedProcess>> sql_process;
  S<std::shared_ptr<MockServerSlot>> mock_server;
  ConsoleLog logs;
  S<std::vector<std::string>> sb_log;
  S<std::vector<std::string>> java_log;
  S<std::vector<std::string>> sql_log;
  S<std::vector<std::string>> azurite_log;
  S<std::vector<WorkflowItem>> workflows;
  // Why the host's workflow list is not (yet) there: it has not answered, answered too
  // much, or never answered. None while loading normally and once it is loaded.
  S<std::optional<std::string>> workflows_problem;
  S<std::vector<RunItem>> runs;
  S<std::vector<ActionItem>> run_actions;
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
  S<std::string> view;
  S<std::string> detail_tab;
  S<NameSet> opened_views;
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
MainContext new_main_context(ui::Signal<bool> light_theme, ui::Signal<bool> app_flag);

// The workspace's Azure link as config.json holds it now (another window or the user may
// have written it since the window opened), else as the window's settings hold it.
// `track`: the caller renders again when the window's settings change.
std::optional<WorkspaceLink> current_workspace_link(const MainContext& ctx, const std::string& workspace, bool track);

}  // namespace corvane
