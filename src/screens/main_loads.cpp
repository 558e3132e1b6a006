// The main screen's loads of what the workspace holds (its setup, storage, tools, data
// connections, connector chips, Azure link) and its checks of stored procedures: each
// reports only by writing the window's signals, and every blocking call runs on the
// blocking pool.
#include <chrono>

#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "screens/side_panels/side_panels.h"
#include "services/scenario/executor_await.h"
#include "services/sql/sproc_probe.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parameters are taken by value because the coroutine outlives the effect that starts it. The
// job holds its own copies too, including a share of the services.
rt::awaitable<void> load_setup_state(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                     ui::Signal<std::optional<SetupState>> state) {
  auto job = [workspace, services] { return services->setup_state(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  // A failed job is written as NoSettings, so the signal leaves its initial empty state whether or
  // not the detection worked.
  state.set(std::move(found).value_or(SetupState(setup_state::NoSettings{})));
}

rt::awaitable<void> load_blob_storage_mode(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                           ui::Signal<StorageEnvironment> mode) {
  auto job = [workspace, services] { return services->storage_environment(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  // A scan that failed says nothing about where the storage is.
  mode.set(found.value_or(StorageEnvironment::Unknown));
}

rt::awaitable<void> run_tool_check(std::shared_ptr<const MainScreenServices> services,
                                   ui::Signal<std::vector<ToolCheck>> tools) {
  auto job = [services] { return services->tool_check(); };
  auto found = co_await run_blocking(std::move(job));
  // After a failed check the list is empty, and the tool banner then draws nothing.
  tools.set(std::move(found).value_or(std::vector<ToolCheck>{}));
}

// Runs synchronously inside an effect and only prepares the check; probe_stored_procedures does
// it. The presence map is read with peek, so the effect does not depend on it and the answers
// written later do not start another probe.
std::optional<ProcedureProbe> probe_selected_procedures(const WorkflowIoSummary& io,
                                                        const std::vector<SqlConnectionTarget>& targets,
                                                        const ui::Signal<NameMap<SprocPresence>>& presence) {
  std::vector<std::string> names;
  for (const auto& p : io.stored_procedures) names.push_back(p.name);
  // The order matters: front() may only be called once targets is known not to be empty. Only the
  // first target's database is used.
  if (names.empty() || targets.empty() || targets.front().database.empty()) return std::nullopt;
  bool unknown = false;
  const auto& known = presence.peek();
  for (const auto& n : names) unknown = unknown || !known.contains(n);
  // The map is updated only when a name is new, which spares its readers a needless render.
  // try_emplace keeps earlier answers: with A Found and B new, A stays Found and B becomes
  // Probing.
  if (unknown) {
    presence.update([&](NameMap<SprocPresence>& m) {
      for (const auto& n : names) m.try_emplace(n, SprocPresence::Probing);
    });
  }
  // All names go into the probe, also those already known, so an earlier Found or Missing is
  // checked again.
  return ProcedureProbe{std::move(names), targets.front().database};
}

// How long one name's check may take: a server that accepts and never answers leaves
// that name Probing instead of holding the run.
constexpr auto kProcedureCheckLimit = 20s;

namespace {
// Folds two kinds of failure into one empty result: the blocking job did not complete, or the
// check itself had no answer. Only a real yes or no comes back as a value.
rt::awaitable<std::optional<bool>> checked_procedure(ProcedureCheck check, std::string database, std::string name) {
  std::optional<bool> out;
  auto job = [check, database, name] { return check(database, name); };
  auto done = co_await run_blocking(std::move(job));
  if (done && *done) out = **done;
  co_return out;
}
}  // namespace

rt::awaitable<void> probe_stored_procedures(std::vector<std::string> names, std::string database,
                                            ui::Signal<NameMap<SprocPresence>> presence, ProcedureCheck check) {
  if (!check) check = [](const std::string& db, const std::string& name) { return check_local_procedure(db, name); };
  // Names are checked one after another, so three that never answer take about 60 seconds in all.
  for (const auto& name : names) {
    auto task = checked_procedure(check, database, name);
    // The outer optional is empty when the time limit passed, the inner one when the check gave no
    // answer. Either way the name keeps its current entry, which is Probing for a new name.
    std::optional<std::optional<bool>> answer = co_await await_within(std::move(task), kProcedureCheckLimit);
    // Stands between the wait and the write, so a cancelled run does not go on to publish its
    // answer.
    co_await stop_if_cancelled();
    if (!answer || !*answer) continue;
    const SprocPresence value = **answer ? SprocPresence::Found : SprocPresence::Missing;
    presence.update([&](NameMap<SprocPresence>& m) { m[name] = value; });
  }
}

// The calling effect reads the same config signal that is set at the end, so it runs again after a
// successful link and stops there because the workspace now has one.
rt::awaitable<void> auto_link_workspace(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                        ui::Signal<AppConfig> config) {
  auto read = [workspace, services] { return services->azure_context(fs::path(workspace)); };
  auto read_link = co_await run_blocking(std::move(read));
  auto link = std::move(read_link).value_or(std::nullopt);
  if (!link) co_return;
  // The file is read again and only this link is added, so settings written since the
  // window opened (by a dialog, another window, a remembered payload) are kept.
  auto save = [workspace, found = *link] {
    return update_app_config([&](AppConfig& cfg) {
      // A link already in the file wins over the one just found, and the window then takes over
      // the file's link.
      if (!cfg.workspace_links.contains(workspace)) cfg.workspace_links[workspace] = found;
    });
  };
  auto saved = co_await run_blocking(std::move(save));
  if (!saved) co_return;
  AppConfig cfg = std::move(*saved);
  // Makes sure the published settings hold a link; without one the effect would start this load
  // again.
  if (!cfg.workspace_links.contains(workspace)) cfg.workspace_links[workspace] = *link;
  config.set(std::move(cfg));
}

rt::awaitable<void> load_data_panel_connections(std::string workspace,
                                                std::shared_ptr<const MainScreenServices> services, MainContext ctx) {
  auto job = [workspace, services] { return services->data_panel_connections(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  // The default source gathers without SFTP, hence Keep for that list. A failed job writes empty
  // connections for the rest.
  write_data_panel_connections(ctx, std::move(found).value_or(DataPanelConnections{}), SftpList::Keep);
}

namespace {
// There is no default label, so a compiler can warn about an unhandled kind. Http leaves the
// switch and gets HttpOutbound below.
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

// Started again whenever the workflow list changes. The map is built from nothing and replaces the
// old one, so vanished workflows lose their chips, and a failed job clears them all.
rt::awaitable<void> load_connector_chips(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                         ui::Signal<NameMap<std::vector<WorkflowConnector>>> chips) {
  auto job = [workspace, services] { return services->connector_chips(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  NameMap<std::vector<WorkflowConnector>> out;
  if (found) {
    for (auto& [workflow, kinds] : *found) {
      // Creates the entry even when the workflow has no connectors, leaving it with an empty list.
      auto& list = out[workflow];
      for (auto k : kinds) list.push_back(connector_of(k));
    }
  }
  chips.set(std::move(out));
}

}  // namespace corvane::screens
