// The main screen's background work: each item reports only by writing the window's
// signals, and every blocking call runs on the blocking pool.
#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "services/workflows/workflows.h"
#include "ui/clock.h"
#include "common/utils.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The SQL Dev list keeps this many lines before it appends one more.
constexpr std::size_t kSqlLogKeep = 1000;

rt::awaitable<void> pump_sql_output(std::shared_ptr<rt::Receiver<std::string>> lines,
                                    ui::Signal<std::vector<std::string>> sql_log) {
  for (;;) {
    auto line = co_await lines->recv();
    if (!line) co_return;  // no sender left: another window holds the SQL output
    std::string entry = fmt::format("{} {}", format_clock_time(), *line);
    sql_log.update([&](std::vector<std::string>& list) {
      if (list.size() > kSqlLogKeep) list.erase(list.begin(), list.end() - kSqlLogKeep);
      list.push_back(std::move(entry));
    });
  }
}

rt::awaitable<void> sync_watch_flags(std::shared_ptr<WatchFlags> flags, ui::Signal<bool> auto_watch,
                                     ui::Signal<ServiceStatus> func_status) {
  for (;;) {
    co_await ui::sleep_for(300ms);
    flags->auto_watch.store(auto_watch.peek());
    flags->func_running.store(func_status.peek() == ServiceStatus::Running);
  }
}

rt::awaitable<void> follow_new_blobs(std::shared_ptr<BlobEventSlot> slot, RunLaunchHandles handles) {
  auto events = slot->take();
  if (!events) co_return;
  while (auto event = co_await events->recv()) follow_new_blob(handles, event->first, event->second);
}

rt::awaitable<void> load_setup_state(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                     ui::Signal<std::optional<SetupState>> state) {
  auto job = [workspace, services] { return services->setup_state(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  state.set(found ? std::optional<SetupState>(std::move(*found)) : std::optional<SetupState>(setup_state::NoSettings{}));
}

rt::awaitable<void> load_blob_storage_mode(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                           ui::Signal<StorageEnvironment> mode) {
  auto job = [workspace, services] { return services->storage_environment(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  // A scan that failed says nothing about where the storage is.
  mode.set(found ? *found : StorageEnvironment::Unknown);
}

void close_azure_panel_on_sign_out(const ui::Signal<AzSessionState>& az, const ui::Signal<bool>& panel_open) {
  bool signed_out = std::holds_alternative<AzFailed>(az.get());
  if (signed_out && panel_open.get()) panel_open.set(false);
}

rt::awaitable<void> run_tool_check(std::shared_ptr<const MainScreenServices> services,
                                   ui::Signal<std::vector<ToolCheck>> tools) {
  auto job = [services] { return services->tool_check(); };
  auto found = co_await run_blocking(std::move(job));
  tools.set(found ? std::move(*found) : std::vector<ToolCheck>{});
}

void probe_selected_procedures(const WorkflowIoSummary& io, const std::vector<SqlConnectionTarget>& targets,
                               const ui::Signal<NameMap<bool>>& presence) {
  // The probe of the local SQL database comes with the stored-procedure chips; until then
  // this effect only follows its inputs, and nothing is marked as being probed.
  (void)io;
  (void)targets;
  (void)presence;
}

rt::awaitable<void> auto_link_workspace(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                        ui::Signal<AppConfig> config) {
  auto read = [workspace, services] { return services->azure_context(fs::path(workspace)); };
  auto link = co_await run_blocking(std::move(read));
  if (!link || !*link) co_return;
  // The file is read again and only this link is added, so settings written since the
  // window opened (by a dialog, another window, a remembered payload) are kept.
  auto save = [workspace, found = **link] {
    return update_app_config([&](AppConfig& cfg) {
      if (!cfg.workspace_links.contains(workspace)) cfg.workspace_links[workspace] = found;
    });
  };
  auto saved = co_await run_blocking(std::move(save));
  if (!saved) co_return;
  if (!saved->workspace_links.contains(workspace)) saved->workspace_links[workspace] = **link;
  config.set(std::move(*saved));
}

rt::awaitable<void> load_data_panel_connections(std::string workspace,
                                                std::shared_ptr<const MainScreenServices> services, MainContext ctx) {
  auto job = [workspace, services] { return services->data_panel_connections(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  DataPanelConnections c = found ? std::move(*found) : DataPanelConnections{};
  ctx.sql_workflows.set(NameSet(c.sql_workflows.begin(), c.sql_workflows.end()));
  ctx.msi_workflows.set(NameSet(c.msi_workflows.begin(), c.msi_workflows.end()));
  ctx.sql_connections.set(std::move(c.sql_connections));
  ctx.sb_namespace.set(std::move(c.sb_namespace));
  ctx.sb_queue_refs.set(std::move(c.sb_queue_refs));
  ctx.sb_namespace_setting.set(std::move(c.sb_namespace_setting));
  ctx.sb_connection_settings.set(std::move(c.sb_connection_settings));
  ctx.blob_connections.set(std::move(c.blob_connections));
  ctx.cosmos_connections.set(std::move(c.cosmos_connections));
  ctx.azure_webjobs_storage.set(std::move(c.azure_webjobs_storage));
}

namespace {
WorkflowConnector connector_of(ConnectorKind k) {
  switch (k) {
    case ConnectorKind::ServiceBus: return WorkflowConnector::ServiceBus;
    case ConnectorKind::Blob: return WorkflowConnector::BlobStorage;
    case ConnectorKind::Cosmos: return WorkflowConnector::CosmosDb;
    case ConnectorKind::Sql: return WorkflowConnector::Sql;
    case ConnectorKind::Sftp: return WorkflowConnector::Sftp;
    case ConnectorKind::EventGrid: return WorkflowConnector::EventGrid;
    case ConnectorKind::Http: break;
  }
  return WorkflowConnector::HttpOutbound;
}
}  // namespace

rt::awaitable<void> load_connector_chips(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                         ui::Signal<NameMap<std::vector<WorkflowConnector>>> chips) {
  auto job = [workspace, services] { return services->connector_chips(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  NameMap<std::vector<WorkflowConnector>> out;
  if (found) {
    for (auto& [workflow, kinds] : *found) {
      auto& list = out[workflow];
      for (auto k : kinds) list.push_back(connector_of(k));
    }
  }
  chips.set(std::move(out));
}

namespace {
std::optional<std::string> cutoff_of(const MainContext& ctx, const std::string& workflow) {
  const auto& cutoffs = ctx.flush_cutoffs.peek();
  auto it = cutoffs.find(workflow);
  if (it == cutoffs.end()) return std::nullopt;
  return it->second;
}

bool is_running(const RunItem& run) {
  std::string s = run.properties.status;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s == "running";
}
}  // namespace

rt::awaitable<void> refresh_selected_runs_loop(MainContext ctx) {
  for (;;) {
    co_await ui::sleep_for(2s);
    auto selected = ctx.selected_workflow.peek();
    if (!selected) continue;
    const std::string workflow = *selected;
    if (ctx.running_workflows.peek().contains(workflow)) continue;  // a live follow owns the lists
    auto runs = co_await list_runs(workflow);
    co_await stop_if_cancelled();
    if (!runs) continue;
    auto cut = filter_runs_since(std::move(*runs), cutoff_of(ctx, workflow));
    std::optional<std::vector<ActionItem>> actions;
    if (!cut.empty()) {
      auto listed = co_await list_run_actions(workflow, cut.front().name);
      co_await stop_if_cancelled();
      if (listed) actions = std::move(*listed);
    }
    // The answer belongs to the workflow asked about: a selection that moved on meanwhile
    // keeps what its own load put on show.
    if (ctx.selected_workflow.peek() != workflow || ctx.running_workflows.peek().contains(workflow)) continue;
    if (actions) ctx.run_actions.set(std::move(*actions));
    ctx.runs.set(std::move(cut));
  }
}

rt::awaitable<void> track_running_workflows_loop(MainContext ctx) {
  NameSet marked;  // the names this loop put into the live set
  for (;;) {
    co_await ui::sleep_for(3s);
    std::vector<std::string> names;
    for (const auto& w : ctx.workflows.peek()) names.push_back(w.name);
    for (const auto& workflow : names) {
      auto runs = co_await list_runs(workflow);
      co_await stop_if_cancelled();
      if (!runs) continue;
      auto cut = filter_runs_since(std::move(*runs), cutoff_of(ctx, workflow));
      bool running = !cut.empty() && is_running(cut.front());
      bool live = ctx.running_workflows.peek().contains(workflow);
      if (running && !live) {
        ctx.running_workflows.update([&](NameSet& s) { s.insert(workflow); });
        marked.insert(workflow);
      } else if (!running && marked.contains(workflow)) {
        ctx.running_workflows.update([&](NameSet& s) { s.erase(workflow); });
        marked.erase(workflow);
      }
    }
  }
}

}  // namespace corvane::screens
