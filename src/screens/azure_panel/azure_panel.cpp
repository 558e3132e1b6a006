#include "screens/azure_panel/azure_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/utils.h"
#include "core/fs.h"
#include "core/project_dir.h"
#include "runtime/blocking.h"
#include "services/app/app_config.h"
#include "services/azure_cli/sign_in.h"

namespace corvane::screens {

using namespace ui;
using rt::run_blocking;
namespace asio = boost::asio;
namespace fs = std::filesystem;

std::shared_ptr<const AzurePanelServices> default_azure_panel_services() {
  static const auto real = std::make_shared<const AzurePanelServices>(AzurePanelServices{
      .list_workflows = [](const std::string& s, const std::string& g,
                           const std::string& n) { return list_remote_workflows(s, g, n); },
      .list_sites = [](const std::string& s, const std::string& g) { return list_logic_app_sites_in_group(s, g); },
      .compare_workflow = [](const std::string& s, const std::string& g, const std::string& n, const std::string& w,
                             const std::string& ws) { return compare_workflow_with_azure(s, g, n, w, ws); },
      .compare_parameters = [](const std::string& s, const std::string& g, const std::string& n,
                               const std::string& ws) { return compare_parameters_with_azure(s, g, n, ws); },
      .compare_connections = [](const std::string& s, const std::string& g, const std::string& n,
                                const std::string& ws) { return compare_connections_with_azure(s, g, n, ws); },
      .fetch_workflow = [](const std::string& s, const std::string& g, const std::string& n,
                           const std::string& w) { return fetch_remote_workflow(s, g, n, w); },
      .fetch_file = [](const std::string& s, const std::string& g, const std::string& n,
                       const std::string& f) { return fetch_site_file(s, g, n, f); },
      .open_login = [](const std::optional<std::string>& t,
                       const std::optional<std::string>& s) { open_az_login_terminal(t, s); },
  });
  return real;
}

std::chrono::milliseconds comparison_delay(std::size_t position) {
  return std::chrono::milliseconds(std::min<std::size_t>(200 * position, 2000));
}

namespace {

constexpr const char* kNotSignedInLoad =
    "Not signed in to Azure — click 🔐 Re-login to load workflows. Local workflows work without Azure login.";

using States = std::map<std::string, SyncState>;

// The panel's signals, and what its tasks need besides them. Copies share the signals.
struct Panel {
  Signal<std::vector<RemoteWorkflow>> remote_workflows;
  Signal<bool> sites_loading;
  Signal<bool> loading;
  Signal<std::set<std::string>> pulling;
  Signal<std::optional<std::string>> status;
  Signal<States> sync_states;
  Signal<std::size_t> pending_workflow_diffs;
  Signal<std::size_t> pending_config_diffs;
  Signal<std::optional<std::string>> confirm_pull;
  Signal<bool> show_synced;
  Signal<std::optional<LogicAppSite>> target;
  Signal<std::optional<std::string>> subscription;
  // The project's workflows as the last load found them: its folders and the host's list.
  Signal<std::set<std::string>> local_names;
  // Raised by every load; a task of an older load writes nothing.
  std::shared_ptr<std::uint64_t> generation;
  std::shared_ptr<const AzurePanelServices> services;
  Scope* scope = nullptr;
  // From the properties at the time the panel last rendered.
  std::shared_ptr<AzurePanelProps> props;

  fs::path project() const { return resolve_project_dir(props->workspace); }
  fs::path workflow_file(const std::string& name) const { return project() / name / "workflow.json"; }
  bool current(std::uint64_t gen) const { return *generation == gen; }
  void store(const std::string& key, SyncState state, FileStamp stamp) const {
    sync_states.update([&](States& s) { s[key] = state; });
    props->sync_cache.update([&](SyncCache& c) { c[key] = CachedSync{state, stamp}; });
  }
};

void count_down(const Signal<std::size_t>& n) { n.set(n.peek() == 0 ? 0 : n.peek() - 1); }

// The pulled text replaces the file only once it is whole on disk: a full disk or a
// read-only folder leaves the local file as it was, and the reason says so.
std::optional<std::string> write_pulled(const fs::path& file, const std::string& text) {
  if (auto w = write_file_atomic(file, text); !w)
    return fmt::format("❌ write failed: {} — {} kept as it was", w.error(), file.filename().string());
  return std::nullopt;
}

asio::awaitable<void> compute_workflow_diff(Panel p, std::uint64_t gen, LogicAppSite site, std::string name,
                                            std::size_t position) {
  if (position > 0) co_await ui::sleep_for(comparison_delay(position));
  if (!p.current(gen)) co_return;
  const fs::path file = p.workflow_file(name);
  auto job = [services = p.services, site, name, file, ws = p.props->workspace] {
    FileStamp stamp = stamp_of(file);
    return std::pair{stamp, services->compare_workflow(site.subscription_id, site.resource_group, site.name, name, ws)};
  };
  auto ran = co_await run_blocking(std::move(job));
  if (!p.current(gen)) co_return;
  if (ran) {
    p.store(name, sync_state_of(ran->second), ran->first);
  } else {
    p.store(name, sync_state::Error{}, FileStamp{});
  }
  count_down(p.pending_workflow_diffs);
}

asio::awaitable<void> compute_config_diff(Panel p, std::uint64_t gen, LogicAppSite site, std::string file,
                                          std::string key) {
  const fs::path path = p.project() / file;
  const bool parameters = key == kParametersRowKey;
  auto job = [services = p.services, site, path, parameters, ws = p.props->workspace] {
    FileStamp stamp = stamp_of(path);
    auto compare = parameters ? services->compare_parameters : services->compare_connections;
    return std::pair{stamp, compare(site.subscription_id, site.resource_group, site.name, ws)};
  };
  auto ran = co_await run_blocking(std::move(job));
  if (!p.current(gen)) co_return;
  if (ran) {
    p.store(key, sync_state_of(ran->second), ran->first);
  } else {
    p.store(key, sync_state::Error{}, FileStamp{});
  }
  count_down(p.pending_config_diffs);
}

struct Listed {
  AzResult<std::vector<RemoteWorkflow>> workflows;
  std::map<std::string, FileStamp> stamps;  // row key → the local file now
  std::set<std::string> local;
};

// The folders of the project that hold a workflow.json: the workflows there are, whether
// or not a Functions host has listed them yet.
std::set<std::string> workflow_folders(const fs::path& project) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (it->is_directory(file_ec) && fs::is_regular_file(it->path() / "workflow.json", file_ec))
      out.insert(it->path().filename().string());
  }
  return out;
}

asio::awaitable<void> load_azure_workflows(Panel p, std::uint64_t gen, LogicAppSite site) {
  std::set<std::string> listed_by_host(p.props->local_workflows.begin(), p.props->local_workflows.end());
  auto job = [services = p.services, site, listed_by_host, project = p.project()] {
    Listed l{
        services->list_workflows(site.subscription_id, site.resource_group, site.name), {}, workflow_folders(project)};
    l.local.insert(listed_by_host.begin(), listed_by_host.end());
    if (l.workflows) {
      for (const auto& w : *l.workflows)
        if (l.local.contains(w.name)) l.stamps[w.name] = stamp_of(project / w.name / "workflow.json");
    }
    l.stamps[kParametersRowKey] = stamp_of(project / "parameters.json");
    l.stamps[kConnectionsRowKey] = stamp_of(project / "connections.json");
    return l;
  };
  auto ran = co_await run_blocking(std::move(job));
  if (!p.current(gen)) co_return;
  p.loading.set(false);
  const std::set<std::string> local = ran ? ran->local : listed_by_host;
  p.local_names.set(local);
  AzResult<std::vector<RemoteWorkflow>> listed =
      ran ? std::move(ran->workflows) : std::unexpected(AzCliError::other("task failed"));
  if (!listed) {
    p.status.set(listed.error().is_not_logged_in() ? kNotSignedInLoad : describe_azure_error(listed.error()));
    co_return;
  }
  const SyncCache cache = p.props->sync_cache.peek();
  // A cached state counts only while its file is as it was when compared.
  auto cached = [&](const std::string& key) -> std::optional<SyncState> {
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    auto now = ran->stamps.find(key);
    if (now == ran->stamps.end() || now->second != it->second.local) return std::nullopt;
    return it->second.state;
  };
  States states = p.sync_states.peek();
  std::vector<std::pair<std::size_t, std::string>> queue;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const std::string& name = (*listed)[i].name;
    if (!local.contains(name)) continue;
    if (auto s = cached(name)) {
      states[name] = *s;
    } else {
      states[name] = sync_state::Pending{};
      queue.emplace_back(i, name);
    }
  }
  const auto params = cached(kParametersRowKey);
  const auto conns = cached(kConnectionsRowKey);
  states[kParametersRowKey] = params.value_or(sync_state::Pending{});
  states[kConnectionsRowKey] = conns.value_or(sync_state::Pending{});
  p.sync_states.set(std::move(states));
  p.pending_workflow_diffs.set(queue.size());
  p.pending_config_diffs.set((params ? 0 : 1) + (conns ? 0 : 1));
  p.remote_workflows.set(std::move(*listed));
  for (auto& [position, name] : queue)
    p.scope->spawn([p, gen, site, name, position] { return compute_workflow_diff(p, gen, site, name, position); });
  if (!params)
    p.scope->spawn([p, gen, site] { return compute_config_diff(p, gen, site, "parameters.json", kParametersRowKey); });
  if (!conns)
    p.scope->spawn(
        [p, gen, site] { return compute_config_diff(p, gen, site, "connections.json", kConnectionsRowKey); });
}

void start_loading(const Panel& p, const LogicAppSite& site) {
  const std::uint64_t gen = ++*p.generation;
  p.loading.set(true);
  p.remote_workflows.set({});
  p.sync_states.set({});
  p.pending_workflow_diffs.set(0);
  p.pending_config_diffs.set(0);
  p.status.set(std::nullopt);
  p.target.set(site);
  p.scope->spawn([p, gen, site] { return load_azure_workflows(p, gen, site); });
}

asio::awaitable<void> load_group_sites(Panel p, std::uint64_t gen, std::string sub, std::string rg) {
  auto job = [services = p.services, sub, rg] { return services->list_sites(sub, rg); };
  auto ran = co_await run_blocking(std::move(job));
  if (!p.current(gen)) co_return;
  p.sites_loading.set(false);
  AzResult<std::vector<LogicAppSite>> sites = ran ? std::move(*ran) : std::unexpected(AzCliError::other("task failed"));
  if (!sites) {
    p.status.set(sites.error().is_not_logged_in() ? kNotSignedInLoad : describe_azure_error(sites.error()));
    co_return;
  }
  if (sites->empty()) {
    p.status.set("No Logic Apps Standard sites found in this resource group.");
    co_return;
  }
  start_loading(p, sites->front());
}

struct Pulled {
  std::optional<std::string> failure;  // the status text of a failed pull
  FileStamp stamp;
};

asio::awaitable<void> pull_workflow(Panel p, LogicAppSite site, std::string name) {
  const fs::path folder = p.project() / name;
  auto job = [services = p.services, site, name, folder]() -> Pulled {
    auto text = services->fetch_workflow(site.subscription_id, site.resource_group, site.name, name);
    if (!text) return {fmt::format("❌ {}: {}", name, describe_azure_error(text.error())), {}};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {fmt::format("❌ mkdir failed: {}", ec.message()), {}};
    if (auto failed = write_pulled(folder / "workflow.json", *text)) return {std::move(failed), {}};
    return {std::nullopt, stamp_of(folder / "workflow.json")};
  };
  auto ran = co_await run_blocking(std::move(job));
  p.pulling.update([&](std::set<std::string>& s) { s.erase(name); });
  if (!ran) {
    p.status.set(fmt::format("❌ {}: {}", name, describe_azure_error(AzCliError::other("task failed"))));
    co_return;
  }
  if (ran->failure) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    p.status.set(*ran->failure);
    co_return;
  }
  p.store(name, sync_state::InSync{}, ran->stamp);
  p.status.set(fmt::format("✅ {} pulled", name));
  p.props->on_workflow_pulled(name);
}

asio::awaitable<void> pull_config_file(Panel p, LogicAppSite site, std::string file, std::string key) {
  const fs::path path = p.project() / file;
  auto job = [services = p.services, site, file, path]() -> Pulled {
    auto text = services->fetch_file(site.subscription_id, site.resource_group, site.name, file);
    if (!text) return {fmt::format("❌ {}: {}", file, describe_azure_error(text.error())), {}};
    if (auto failed = write_pulled(path, *text)) return {std::move(failed), {}};
    return {std::nullopt, stamp_of(path)};
  };
  auto ran = co_await run_blocking(std::move(job));
  if (!ran) {
    p.status.set(fmt::format("❌ {}: {}", file, describe_azure_error(AzCliError::other("task failed"))));
    co_return;
  }
  if (ran->failure) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    p.status.set(*ran->failure);
    co_return;
  }
  p.store(key, sync_state::InSync{}, ran->stamp);
  p.status.set(fmt::format("✅ {} pulled", file));
}

void start_pull(const Panel& p, const std::string& name) {
  const auto target = p.target.peek();
  if (!target) return;
  // The name comes from Azure's answer: it must name one folder of the project.
  if (!is_workflow_folder_name(name)) {
    p.status.set(fmt::format("❌ {}: not a workflow folder name — nothing written", name));
    return;
  }
  p.pulling.update([&](std::set<std::string>& s) { s.insert(name); });
  p.status.set(std::nullopt);
  p.scope->spawn([p, site = *target, name] { return pull_workflow(p, site, name); });
}

// A pull goes ahead at once only when nothing local would be lost: no local
// workflow.json, or one unchanged since a comparison found it in sync. Anything else
// asks first.
asio::awaitable<void> request_pull(Panel p, std::string name) {
  if (!is_workflow_folder_name(name)) {
    start_pull(p, name);
    co_return;
  }
  auto job = [file = p.workflow_file(name)] { return stamp_of(file); };
  auto now = co_await run_blocking(std::move(job));
  const FileStamp stamp = now ? *now : FileStamp{true, 0, 0};
  bool safe = !stamp.exists;
  if (!safe) {
    const auto& states = p.sync_states.peek();
    const auto& cache = p.props->sync_cache.peek();
    auto s = states.find(name);
    auto c = cache.find(name);
    safe = s != states.end() && std::holds_alternative<sync_state::InSync>(s->second) && c != cache.end() &&
           c->second.local == stamp;
  }
  if (safe) start_pull(p, name);
  else p.confirm_pull.set(name);
}

// The state span of a row: its class and text.
std::pair<const char*, std::string> workflow_state_view(bool local, const SyncState* s) {
  if (!local) return {"az-sync-none", "—"};
  if (!s || std::holds_alternative<sync_state::Pending>(*s)) return {"az-sync-local", "✅ local"};
  if (std::holds_alternative<sync_state::InSync>(*s)) return {"az-sync-same", "≡ in sync"};
  if (auto* d = std::get_if<sync_state::Differs>(s)) return {"az-sync-differs", fmt::format("≠ {} lines", d->count)};
  return {"az-sync-error", "⚠ error"};
}

std::pair<const char*, std::string> config_state_view(const SyncState* s) {
  if (!s || std::holds_alternative<sync_state::Pending>(*s)) return {"az-sync-checking", "…"};
  if (std::holds_alternative<sync_state::InSync>(*s)) return {"az-sync-same", "≡ in sync"};
  if (auto* d = std::get_if<sync_state::Differs>(s)) return {"az-sync-differs", fmt::format("≠ {} missing", d->count)};
  return {"az-sync-error", "⚠ error"};
}

const SyncState* state_at(const States& states, const std::string& key) {
  auto it = states.find(key);
  return it == states.end() ? nullptr : &it->second;
}

Element results(const Panel& p, const States& states, const std::set<std::string>& local_set, std::size_t total) {
  std::size_t in_sync = 0, differ = 0, errors = 0;
  for (const auto& [_, s] : states) {
    if (std::holds_alternative<sync_state::InSync>(s)) ++in_sync;
    if (std::holds_alternative<sync_state::Differs>(s)) ++differ;
    if (std::holds_alternative<sync_state::Error>(s)) ++errors;
  }
  std::vector<Element> stats;
  if (differ > 0) stats.push_back(span().cls("az-stat az-stat-differs")(fmt::format("≠ {} differ", differ)));
  if (in_sync > 0) stats.push_back(span().cls("az-stat az-stat-sync")(fmt::format("✅ {} in sync", in_sync)));
  if (errors > 0) stats.push_back(span().cls("az-stat az-stat-error")(fmt::format("⚠ {} error", errors)));
  stats.push_back(span().cls("az-stat az-stat-total")(fmt::format("· {} total", total)));

  auto config_row = [&](const char* file, const char* key, Element action) {
    auto [cls, text] = config_state_view(state_at(states, key));
    return div().key(key).cls("az-config-row")(span().cls("az-config-name")(file), span().cls(cls)(text),
                                               std::move(action));
  };
  Element params_pull = button().cls("btn btn-small az-pull-btn").on_click([p] {
    const auto target = p.target.peek();
    if (!target) return;
    p.status.set(std::nullopt);
    p.scope->spawn([p, site = *target] { return pull_config_file(p, site, "parameters.json", kParametersRowKey); });
  })("⟳ Pull");
  Element conn_note = span()
                          .cls("az-config-note")
                          .title("Auth method differs locally (connectionString vs MSI) — only connection names are "
                                 "compared")("auth excluded");

  const bool show_synced = p.show_synced.get();
  std::vector<Element> rows;
  for (const auto& w : p.remote_workflows.get()) {
    const SyncState* s = state_at(states, w.name);
    if (!show_synced && s && std::holds_alternative<sync_state::InSync>(*s)) continue;
    const bool local = local_set.contains(w.name);
    auto [cls, text] = workflow_state_view(local, s);
    Element action;
    if (p.pulling.get().contains(w.name)) {
      action = span().cls("az-pulling")("pulling…");
    } else {
      action = button().cls("btn btn-small az-pull-btn").on_click([p, name = w.name] {
        p.scope->spawn([p, name] { return request_pull(p, name); });
      })(local ? "⟳ Re-pull" : "⬇ Pull");
    }
    rows.push_back(tr().key(w.name).cls("az-wf-row")(
        td().cls("az-wf-name")(w.name), td().cls("az-wf-health")(w.healthy ? "✅" : "⚠"),
        td().cls("az-wf-sync")(span().cls(cls)(text)), td().cls("az-wf-action")(std::move(action))));
  }
  Element listing;
  if (rows.empty()) {
    listing = div().cls("az-panel-loading")(fmt::format("✅ All {} workflows are in sync.", total));
  } else {
    listing = table().cls("az-wf-table")(thead()(tr()(th()("Workflow"), th()("Health"), th()("Sync"), th())),
                                         tbody()(std::move(rows)));
  }
  return fragment(
      {div().cls("az-stats-bar")(std::move(stats)),
       div().cls("az-config-section")(div().cls("az-config-header")("Config Files"),
                                      config_row("parameters.json", kParametersRowKey, std::move(params_pull)),
                                      config_row("connections.json", kConnectionsRowKey, std::move(conn_note))),
       div().cls("az-filter-bar")(label().cls("az-filter-label")(
           input()
               .attr("type", "checkbox")
               .flag("checked", show_synced)
               .on_change([flag = p.show_synced](const Event&) { flag.set(!flag.peek()); }),
           in_sync > 0 ? fmt::format(" Show synchronized ({})", in_sync) : std::string(" Show synchronized"))),
       std::move(listing)});
}

Element confirm_dialog(const Panel& p, const std::string& name) {
  auto cancel = [c = p.confirm_pull] { c.set(std::nullopt); };
  return fragment(
      {div().cls("az-confirm-backdrop").on_click(cancel),
       div()
           .cls("az-confirm-modal")
           .attr("role", "dialog")
           .attr("aria-modal", "true")(
               div().cls("az-confirm-title")("⚠ Overwrite local changes?"),
               div().cls("az-confirm-body")("The workflow ", strong()(name),
                                            " has local changes. Pulling will overwrite your local copy."),
               div().cls("az-confirm-actions")(button().cls("btn btn-small").on_click(cancel)("Cancel"),
                                               button().cls("btn btn-small az-confirm-overwrite").on_click([p] {
                                                 auto name = p.confirm_pull.peek();
                                                 p.confirm_pull.set(std::nullopt);
                                                 if (name) start_pull(p, *name);
                                               })("⬇ Overwrite & Pull")))});
}

}  // namespace

Element AzurePanel(Scope& cx, const AzurePanelProps& props) {
  auto& props_box =
      cx.use_hook<std::shared_ptr<AzurePanelProps>>([&] { return std::make_shared<AzurePanelProps>(props); });
  *props_box = props;
  Panel p{.remote_workflows = cx.use_signal(std::vector<RemoteWorkflow>{}),
          .sites_loading = cx.use_signal(false),
          .loading = cx.use_signal(false),
          .pulling = cx.use_signal(std::set<std::string>{}),
          .status = cx.use_signal(std::optional<std::string>{}),
          .sync_states = cx.use_signal(States{}),
          .pending_workflow_diffs = cx.use_signal(std::size_t{0}),
          .pending_config_diffs = cx.use_signal(std::size_t{0}),
          .confirm_pull = cx.use_signal(std::optional<std::string>{}),
          .show_synced = cx.use_signal(false),
          .target = {},
          .subscription = {},
          .local_names = cx.use_signal(std::set<std::string>{}),
          .generation = {},
          .services = {},
          .scope = &cx,
          .props = props_box};
  // The link as config.json holds it when the panel mounts.
  const auto& link = cx.use_hook<std::optional<WorkspaceLink>>([&]() -> std::optional<WorkspaceLink> {
    const AppConfig cfg = load_app_config();
    auto it = cfg.workspace_links.find(props.workspace);
    if (it == cfg.workspace_links.end()) return std::nullopt;
    return it->second;
  });
  p.target = cx.use_signal_with([&]() -> std::optional<LogicAppSite> {
    if (!link || !link->logic_app_name) return std::nullopt;
    return LogicAppSite{*link->logic_app_name, link->resource_group, link->subscription_id};
  });
  p.subscription = cx.use_signal_with(
      [&]() -> std::optional<std::string> { return link ? std::optional(link->subscription_id) : std::nullopt; });
  p.generation = cx.use_hook<std::shared_ptr<std::uint64_t>>([] { return std::make_shared<std::uint64_t>(0); });
  p.services = cx.use_hook<std::shared_ptr<const AzurePanelServices>>([&] {
    auto* given = cx.try_use_context<std::shared_ptr<const AzurePanelServices>>();
    return given && *given ? *given : default_azure_panel_services();
  });

  cx.use_effect([p, link, open = props.open] {
    if (!open.get() || !link) return;
    untracked([&] {
      p.status.set(std::nullopt);
      if (link->logic_app_name) {
        start_loading(p, LogicAppSite{*link->logic_app_name, link->resource_group, link->subscription_id});
      } else {
        p.sites_loading.set(true);
        const std::uint64_t gen = ++*p.generation;
        p.scope->spawn([p, gen, sub = link->subscription_id, rg = link->resource_group] {
          return load_group_sites(p, gen, sub, rg);
        });
      }
    });
  });

  // The host's list changes when it becomes ready (or stops): the rows are listed and
  // compared again, each cached state kept while its file is unchanged.
  auto host_list = cx.use_signal(props.local_workflows);
  host_list.set(props.local_workflows);  // read only by the effect below
  auto& first_list = cx.use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(true); });
  cx.use_effect([p, host_list, first = first_list, open = props.open] {
    (void)host_list.get();
    if (std::exchange(*first, false)) return;
    untracked([&] {
      const auto target = p.target.peek();
      if (!open.peek() || !target || p.sites_loading.peek() || p.loading.peek()) return;
      start_loading(p, *target);
    });
  });

  const auto& target = p.target.get();
  const bool busy = p.sites_loading.get() || p.loading.get();
  const std::size_t pending = p.pending_workflow_diffs.get();
  const auto& remote = p.remote_workflows.get();
  std::set<std::string> local_set = p.local_names.get();
  local_set.insert(props.local_workflows.begin(), props.local_workflows.end());

  Element title = div()(h3()("☁  Azure Workflows"),
                        target ? span().cls("settings-link-badge")(fmt::format("🔗 {}", target->name)) : Element());
  Element actions = div().style("display:flex;gap:8px;align-items:center")(
      button()
          .cls("btn btn-small btn-fetch")
          .title("Clear cache and re-compare with Azure")
          .disabled(busy || pending != 0)
          .on_click([p] {
            p.props->sync_cache.set({});
            if (auto t = p.target.peek()) start_loading(p, *t);
          })("⟳ Refresh"),
      button().cls("btn btn-small btn-fetch").on_click([p, tenant = props.tenant_id] {
        auto sub = p.subscription.peek();
        // The terminal is started off the page's thread; it reports nothing back.
        p.scope->spawn([services = p.services, tenant, sub]() -> asio::awaitable<void> {
          auto job = [services, tenant, sub] { services->open_login(tenant, sub); };
          co_await run_blocking(std::move(job));
        });
      })("🔐 Re-login"),
      button().cls("btn-icon").on_click([open = props.open] { open.set(false); })("×"));

  Element body;
  if (busy) {
    body = div().cls("az-panel-loading")("Connecting to Azure…");
  } else if (pending != 0) {
    body = div().cls("az-panel-computing")(span().cls("az-spinner")("⟳"),
                                           fmt::format(" Computing diffs… ({} remaining)", pending));
  } else if (remote.empty() && target) {
    body = div().cls("az-panel-loading")("No workflows found.");
  } else if (!remote.empty()) {
    body = results(p, p.sync_states.get(), local_set, remote.size());
  }
  const auto& status = p.status.get();
  const auto& confirm = p.confirm_pull.get();
  return div().id("az-panel")(div().cls("az-panel-header")(std::move(title), std::move(actions)),
                              status ? div().cls("az-panel-status")(*status) : Element(),
                              div().cls("az-panel-body")(std::move(body)),
                              confirm ? confirm_dialog(p, *confirm) : Element());
}

}  // namespace corvane::screens
