#include "screens/data_panel/data_panel.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "core/project_dir.h"
#include "common/utils.h"
#include "services/project/connections_local.h"
#include "services/project/local_settings.h"
#include "services/workflows/workflows_subscription.h"
#include "ui/clock.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSavedStatus = "Saved — restart func start to apply.";
constexpr const char* kSavedNotice = "⚠ Settings saved — stop and restart func start to apply changes.";
constexpr const char* kOverrideStyle = "margin-left:10px; font-size:11px;";
// A success message stays this long; an error stays until the next message.
constexpr auto kStatusClearAfter = 3s;

// The Values of the workspace's local.settings.json, null when there are none.
Json settings_values(const std::string& workspace) {
  auto text = read_local_settings_text(fs::path(workspace));
  if (!text) return nullptr;
  return json_member(parse_json_or_null(*text), "Values");
}

// How many overrides connections.local.json holds, or none when it is absent or unusable.
std::optional<std::size_t> override_count(const fs::path& project) {
  auto loaded = load_connections_local(project);
  if (!loaded || !*loaded) return std::nullopt;
  std::size_t n = 0;
  for (const char* member : {"serviceProviderConnections", "managedApiConnections"}) {
    if (const Json* o = json_find_object(**loaded, member)) n += o->size();
  }
  return n;
}

Element override_summary(const std::string& workspace) {
  const fs::path project = resolve_project_dir(fs::path(workspace));
  if (auto count = override_count(project)) {
    return span()
        .cls("db-auth-badge cs")
        .style(kOverrideStyle)
        .title("connections.local.json overrides are applied at func start. Click to open.")
        .on_click([project] { open_in_editor(project / kConnectionsLocalFile); })(
            fmt::format("📌 {} local override(s)", *count));
  }
  return button()
      .cls("btn btn-small")
      .style(kOverrideStyle)
      .title("Create connections.local.json next to connections.json, add it to .gitignore, and open it.")
      .on_click([project] {
        if (auto path = ensure_connections_local(project)) open_in_editor(*path);
      })("📌 Setup local override");
}

// What the stores were last seeded from, and the seeds themselves.
struct StoreSeeds {
  std::optional<std::vector<SqlConnectionTarget>> sql_from;
  std::optional<std::vector<BlobConnection>> blob_from;
  std::optional<std::vector<CosmosConnection>> cosmos_from;
  std::string webjobs;
  SettingStore sql, blob, cosmos;
};

struct EditStoreSignals {
  Signal<SettingStore> sql, blob;
  Signal<std::string> webjobs;
  Signal<SettingStore> cosmos;
};

void follow_seed(Signal<SettingStore> store, SettingStore& seed, SettingStore next) {
  store.set(reseed_store(store.peek(), seed, next));
  seed = std::move(next);
}

// The lists reach the panel after its first render, and again after each gathering: the
// stores follow them, keeping whatever the user typed over a seeded value.
void follow_seeds(StoreSeeds& seeds, const DataPanelInputs& in, const EditStoreSignals& stores) {
  if (seeds.sql_from != in.connections.sql_connections) {
    follow_seed(stores.sql, seeds.sql, seed_sql_settings(in.connections.sql_connections));
    seeds.sql_from = in.connections.sql_connections;
  }
  if (seeds.blob_from != in.connections.blob_connections) {
    follow_seed(stores.blob, seeds.blob, seed_blob_settings(in.connections.blob_connections));
    seeds.blob_from = in.connections.blob_connections;
  }
  if (seeds.cosmos_from != in.connections.cosmos_connections) {
    follow_seed(stores.cosmos, seeds.cosmos,
                seed_cosmos_settings(in.connections.cosmos_connections, settings_values(in.workspace)));
    seeds.cosmos_from = in.connections.cosmos_connections;
  }
  if (seeds.webjobs != in.connections.azure_webjobs_storage) {
    if (stores.webjobs.peek() == seeds.webjobs) stores.webjobs.set(in.connections.azure_webjobs_storage);
    seeds.webjobs = in.connections.azure_webjobs_storage;
  }
}

}  // namespace

std::expected<void, std::string> save_edit_stores(const std::string& workspace, const EditStores& stores) {
  const fs::path root(workspace);
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  auto updated = apply_edit_stores(*text, stores);
  if (!updated) return std::unexpected(updated.error());
  return save_local_settings_text(root, *updated);
}

Element DataPanel(Scope& cx, const DataPanelInputs& in) {
  auto active_tab = cx.use_signal(std::string("blob"));
  auto panel_status = cx.use_signal(PanelStatus{});
  auto azure_subscription = cx.use_signal_with([&] { return read_workflows_subscription_id(in.workspace); });
  auto sql_settings = cx.use_signal(SettingStore{});
  auto blob_settings = cx.use_signal(SettingStore{});
  auto webjobs_storage = cx.use_signal(std::string());
  auto cosmos_settings = cx.use_signal(SettingStore{});
  follow_seeds(cx.use_hook<StoreSeeds>([] { return StoreSeeds{}; }), in,
               EditStoreSignals{sql_settings, blob_settings, webjobs_storage, cosmos_settings});
  const DataPanelTabInputs tabs{in,           active_tab,    panel_status,    azure_subscription,
                                sql_settings, blob_settings, webjobs_storage, cosmos_settings};
  cx.use_hook<bool>([&] {
    if (auto* probe = cx.try_use_context<DataPanelProbe>(); probe && probe->on_mount) probe->on_mount(tabs);
    return true;
  });

  // A success message goes after a while, whichever success message shows by then.
  Scope* scope = &cx;
  cx.use_effect([scope, panel_status] {
    const PanelStatus& now = panel_status.get();
    if (!now || now->second) return;
    scope->spawn([panel_status]() -> asio::awaitable<void> {
      co_await sleep_for(kStatusClearAfter);
      const PanelStatus& then = panel_status.peek();
      if (then && !then->second) panel_status.set(std::nullopt);
    });
  });

  const std::string& tab = active_tab.get();
  const bool show_save = tab != "blob" || !in.connections.blob_connections.empty();

  std::optional<Element> save;
  if (show_save) {
    save = button()
               .cls("btn btn-run btn-small")
               .on_click([workspace = in.workspace, on_saved = in.on_settings_saved, panel_status, sql_settings,
                          blob_settings, webjobs_storage, cosmos_settings] {
                 const EditStores stores{sql_settings.peek(), blob_settings.peek(), webjobs_storage.peek(),
                                         cosmos_settings.peek()};
                 if (auto saved = save_edit_stores(workspace, stores); !saved) {
                   panel_status.set(PanelStatus{{saved.error(), true}});
                   return;
                 }
                 panel_status.set(PanelStatus{{kSavedStatus, false}});
                 on_saved(kSavedNotice);
               })("💾 Save");
  }
  Element header = div().cls("db-panel-header")(
      div().cls("db-panel-title")("🔌 Connectors"), override_summary(in.workspace),
      div()
          .cls("db-panel-actions")
          .style("display:flex; gap:8px; align-items:center;")(
              std::move(save), button().cls("btn-icon").on_click([open = in.open] { open.set(false); })("×")));

  std::vector<Element> chips;
  for (const DataPanelTab& t : data_panel_tabs()) {
    const std::string key(t.key);
    auto select = [active_tab, key] { active_tab.set(key); };
    chips.push_back(
        button().key(key).cls(tab == key ? "db-tab active" : "db-tab").on_click(std::move(select))(t.label()));
  }

  std::optional<Element> status_line;
  if (const PanelStatus& st = panel_status.get())
    status_line = div().cls(st->second ? "settings-status error" : "settings-status ok")(st->first);

  // Every tab is mounted whichever shows, so that each keeps its state and its tasks.
  std::vector<Element> panes(data_panel_tabs().size());
  for (const DataPanelTab& t : data_panel_tabs()) {
    const std::string key(t.key);
    panes[t.pane] =
        div().key(key).attr("data-tab", key).cls(tab == key ? "tab-pane" : "tab-pane hidden")(t.mount(tabs));
  }
  Element body = div().cls("db-panel-body")(std::move(panes));

  return div().cls("db-panel")(std::move(header), div().cls("db-tabs")(std::move(chips)), std::move(status_line),
                               std::move(body));
}

}  // namespace corvane::screens
