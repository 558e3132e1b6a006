#include "screens/data_panel/data_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/json.h"
#include "screens/screens_support.h"
#include "services/data_panel/data_panel.h"
#include "services/sql/sql_connections.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
using namespace std::chrono_literals;

namespace {

// A SQL connection and a Cosmos connection that name one setting (Shared_Endpoint), a
// Cosmos connection-string setting and a blob connection, in logic_apps/.
constexpr const char* kConnections = R"json({
  "serviceProviderConnections": {
    "orders-sql": {"parameterSetName": "ManagedServiceIdentity",
                   "parameterValues": {"serverName": "@appsetting('Shared_Endpoint')", "databaseName": "@appsetting('Sql_Db')"},
                   "serviceProvider": {"id": "/serviceProviders/sql"}},
    "docs": {"parameterValues": {"accountEndpoint": "@appsetting('Shared_Endpoint')", "accountKey": "@appsetting('Cosmos_Key')"},
             "serviceProvider": {"id": "/serviceProviders/CosmosDB"}},
    "docs-cs": {"parameterValues": {"connectionString": "@appsetting('Cosmos_CS')"},
                "serviceProvider": {"id": "/serviceProviders/CosmosDB"}},
    "archive": {"parameterValues": {"blobStorageEndpoint": "@appsetting('Blob_Endpoint')"},
                "serviceProvider": {"id": "/serviceProviders/AzureBlob"}}
  }
})json";

constexpr const char* kSettings =
    R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true", "Blob_Endpoint": "http://127.0.0.1:10000/devstoreaccount1", "Shared_Endpoint": "https://old:8081/", "Cosmos_Key": "a2V5", "Cosmos_CS": "AccountEndpoint=https://cs:8081/;AccountKey=Y3M=;Database=orders;"}, "Host": {"LocalHttpPort": 7071}})";

// What the test reads and writes of the mounted panel.
struct PanelProbe {
  ui::Signal<SettingStore> sql, blob, cosmos;
  ui::Signal<std::string> webjobs, active_tab;
  ui::Signal<PanelStatus> status;
  ui::Signal<bool> open;
  // Connections the main screen gathered after the first render.
  ui::Signal<std::vector<SqlConnectionTarget>> more_sql;
  // The lists as they are before the main screen's first gathering ends: all empty.
  ui::Signal<bool> not_gathered;
  int saved = 0;
  std::string notice;
};

struct PanelHostProps {
  DataPanelInputs in;
  std::shared_ptr<PanelProbe> probe;
  bool start_ungathered = false;
  bool operator==(const PanelHostProps&) const = default;
};

ui::Element PanelHost(ui::Scope& cx, const PanelHostProps& h) {
  auto open = cx.use_signal(true);
  h.probe->open = open;
  auto more_sql = cx.use_signal(std::vector<SqlConnectionTarget>{});
  h.probe->more_sql = more_sql;
  auto not_gathered = cx.use_signal(h.start_ungathered);
  h.probe->not_gathered = not_gathered;
  cx.provide_context(DataPanelProbe{[p = h.probe](const DataPanelTabInputs& t) {
    p->sql = t.sql_settings;
    p->blob = t.blob_settings;
    p->cosmos = t.cosmos_settings;
    p->webjobs = t.webjobs_storage;
    p->active_tab = t.active_tab;
    p->status = t.panel_status;
  }});
  DataPanelInputs in = h.in;
  if (not_gathered.get()) {
    in.connections.sql_connections.clear();
    in.connections.blob_connections.clear();
    in.connections.cosmos_connections.clear();
    in.connections.azure_webjobs_storage.clear();
  }
  for (const auto& c : more_sql.get()) in.connections.sql_connections.push_back(c);
  in.open = open;
  in.on_settings_saved = [p = h.probe](std::string notice) {
    ++p->saved;
    p->notice = std::move(notice);
  };
  return data_panel(std::move(in));
}

struct Panel {
  TempDir ws;
  TempDir rec;
  std::filesystem::path project = ws.path() / "logic_apps";
  ScopedEnv path{"PATH", peer("fake-code").string() + ":" + inherited_path()};
  ScopedEnv record{"FAKE_CODE_RECORD", (rec.path() / "code.log").string()};
  std::shared_ptr<PanelProbe> probe = std::make_shared<PanelProbe>();
  std::unique_ptr<Mounted> m;

  explicit Panel(const std::string& settings = kSettings) {
    std::filesystem::create_directories(project);
    write_file(project / "connections.json", kConnections);
    write_file(project / "local.settings.json", settings);
  }
  // The Maps tab's scan ends before the panel goes.
  ~Panel() {
    if (!m) return;
    settle_until(*m, [&] { return !m->find(".maps-loading"); });
    drain_child_processes(*m);
  }
  std::string workspace() const { return ws.path().string(); }
  // The lists as the main screen gathers them.
  DataPanelInputs inputs() const {
    DataPanelInputs in;
    in.workspace = workspace();
    in.connections.sql_connections = resolve_sql_connections(workspace());
    in.connections.blob_connections = list_blob_storage_connections(ws.path());
    in.connections.cosmos_connections = list_cosmos_connections(ws.path());
    in.connections.azure_webjobs_storage = read_azure_webjobs_storage(ws.path());
    return in;
  }
  Mounted& mount() { return mount(inputs()); }
  Mounted& mount(DataPanelInputs in) {
    m = Mounted::mount(PanelHost, PanelHostProps{std::move(in), probe});
    m->settle();
    return *m;
  }
  std::string settings() const { return read_file(project / "local.settings.json"); }
  std::string code_log() const {
    std::ifstream in(rec.path() / "code.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool wait_for_editor() {
    return settle_until(
        *m, [&] { return !code_log().empty(); }, 10s);
  }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
};

TEST(DataPanelView, SaveWritesTheStoresIntoValuesWithTheCosmosValueLastAndTheConnectionStringWhole) {
  Panel p;
  auto& m = p.mount();
  // The fixture's lists seed the stores.
  EXPECT_EQ(p.probe->sql.peek(), (SettingStore{{"Shared_Endpoint", "https://old:8081/"}, {"Sql_Db", ""}}));
  EXPECT_EQ(p.probe->blob.peek(), (SettingStore{{"Blob_Endpoint", "http://127.0.0.1:10000/devstoreaccount1"}}));
  EXPECT_EQ(p.probe->cosmos.peek(),
            (SettingStore{{"Shared_Endpoint", "https://old:8081/"},
                          {"Cosmos_Key", "a2V5"},
                          {"Cosmos_CS", "AccountEndpoint=https://cs:8081/;AccountKey=Y3M=;Database=orders;"}}));
  EXPECT_EQ(p.probe->webjobs.peek(), "UseDevelopmentStorage=true");

  // What the tabs would do: both stores change the shared setting, the SQL tab names a
  // database, the Cosmos tab changes the key of the connection string, the storage is emptied.
  p.probe->sql.update([](SettingStore& s) {
    s["Shared_Endpoint"] = "tcp:sql-edit,1433";
    s["Sql_Db"] = "orders";
  });
  p.probe->cosmos.update([](SettingStore& s) {
    s["Shared_Endpoint"] = "https://cosmos-edit:8081/";
    s["Cosmos_CS"] = replace_connection_string_part(s["Cosmos_CS"], "AccountKey", "bmV3");
  });
  p.probe->webjobs.set("");
  m.settle();

  m.get(".db-panel-header .btn-run").click();
  EXPECT_EQ(p.settings(), R"({
  "IsEncrypted": false,
  "Values": {
    "AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "Blob_Endpoint": "http://127.0.0.1:10000/devstoreaccount1",
    "Shared_Endpoint": "https://cosmos-edit:8081/",
    "Cosmos_Key": "a2V5",
    "Cosmos_CS": "AccountEndpoint=https://cs:8081/;AccountKey=bmV3;Database=orders;",
    "Sql_Db": "orders"
  },
  "Host": {
    "LocalHttpPort": 7071
  }
})");
  EXPECT_EQ(p.probe->saved, 1);
  EXPECT_EQ(p.probe->notice, "⚠ Settings saved — stop and restart func start to apply changes.");
  EXPECT_EQ(m.get(".settings-status").class_attr(), "settings-status ok");
  EXPECT_EQ(m.get(".settings-status").text(), "Saved — restart func start to apply.");

  m.advance(2900ms);
  m.settle();
  EXPECT_TRUE(m.find(".settings-status").has_value());
  m.advance(200ms);
  m.settle();
  EXPECT_FALSE(m.find(".settings-status").has_value());
  EXPECT_EQ(p.probe->saved, 1);
  // The stores are left as they were: a second Save writes the same again.
  EXPECT_EQ(p.probe->webjobs.peek(), "");
}

TEST(DataPanelView, AFailedSaveShowsAnErrorThatStaysAndCallsNobody) {
  struct Case {
    const char* label;
    std::string settings;
    std::string status_prefix;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"Values\": {", "Parse error: parse error at line 1"},
      {"a root that is an array", "[1, 2]", "Not saved: local.settings.json is not a JSON object"},
      {"Values that is no object", R"({"Values": "x"})", "Not saved: local.settings.json has no \"Values\" object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Panel p;
    auto& m = p.mount();
    p.probe->active_tab.set("sql");
    m.settle();
    write_file(p.project / "local.settings.json", c.settings);
    m.get(".db-panel-header .btn-run").click();
    EXPECT_EQ(p.settings(), c.settings);
    EXPECT_EQ(p.probe->saved, 0);
    EXPECT_EQ(m.get(".settings-status").class_attr(), "settings-status error");
    EXPECT_TRUE(m.get(".settings-status").text().starts_with(c.status_prefix)) << m.get(".settings-status").text();
    m.advance(10s);
    m.settle();
    EXPECT_TRUE(m.find(".settings-status.error").has_value());
  }
}

TEST(DataPanelView, ASuccessIsClearedWhenTheFirstOfTwoQuickMessagesRunsOut) {
  Panel p;
  auto& m = p.mount();
  p.probe->status.set(PanelStatus{{"first", false}});
  m.settle();
  m.advance(2s);
  m.settle();
  p.probe->status.set(PanelStatus{{"second", false}});
  m.settle();
  m.advance(1100ms);
  m.settle();
  EXPECT_FALSE(m.find(".settings-status").has_value());
}

TEST(DataPanelView, SaveSkipsAnEntryWithoutASettingName) {
  Panel p;
  auto& m = p.mount();
  p.probe->sql.update([](SettingStore& s) { s[""] = "lost"; });
  m.settle();
  m.get(".db-panel-header .btn-run").click();
  const Json values = json_member(parse_json_or_null(p.settings()), "Values");
  EXPECT_FALSE(values.contains(""));
  EXPECT_EQ(p.probe->saved, 1);
}

TEST(DataPanelView, ChipsSwitchPanesThatStayMountedAndSaveIsLeftOutOnlyOnAnEmptyBlobTab) {
  Panel p;
  DataPanelInputs in = p.inputs();
  in.connections.blob_connections.clear();
  auto& m = p.mount(in);
  EXPECT_EQ(p.texts(".db-tab"),
            (std::vector<std::string>{"🗄 Blob", "📨 Service Bus", "🛢 SQL", "🌌 Cosmos", "📡 SFTP", "🔄 Maps"}));
  EXPECT_EQ(m.get(".db-tab.active").text(), "🗄 Blob");
  EXPECT_EQ(m.get(".db-panel-title").text(), "🔌 Connectors");
  EXPECT_FALSE(m.find(".db-panel-header .btn-run").has_value());
  std::vector<std::string> panes;
  for (auto& e : m.find_all(".db-panel-body .tab-pane")) panes.push_back(*e.attr("data-tab") + ":" + e.class_attr());
  EXPECT_EQ(panes, (std::vector<std::string>{"sql:tab-pane hidden", "cosmos:tab-pane hidden", "sb:tab-pane hidden",
                                             "blob:tab-pane", "sftp:tab-pane hidden", "maps:tab-pane hidden"}));
  for (const char* label : {"📨 Service Bus", "🛢 SQL", "🌌 Cosmos", "📡 SFTP", "🔄 Maps"}) {
    for (auto& chip : m.find_all(".db-tab"))
      if (chip.text() == label) chip.click();
    EXPECT_EQ(m.get(".db-tab.active").text(), label);
    EXPECT_TRUE(m.find(".db-panel-header .btn-run").has_value()) << label;
    EXPECT_EQ(m.find_all(".db-panel-body .tab-pane.hidden").size(), 5u);
  }

  // "×" closes the slot's flag; the panel keeps its tab.
  m.get(".db-panel-header .btn-icon").click();
  EXPECT_FALSE(p.probe->open.peek());
  EXPECT_EQ(m.get(".db-tab.active").text(), "🔄 Maps");
}

TEST(DataPanelView, NewListsReachThePanesAndReseedTheStoresExceptWhatTheUserTyped) {
  Panel p;
  auto& m = p.mount();
  EXPECT_EQ(p.texts("[data-tab=sql] [data-connection] .db-card-name"), (std::vector<std::string>{"orders-sql"}));
  p.probe->sql.update([](SettingStore& st) { st["Sql_Db"] = "typed"; });
  p.probe->webjobs.set("UseDevelopmentStorage=true;typed");
  p.probe->more_sql.set({SqlConnectionTarget{.name = "zz-new", .server = "s", .server_setting = "New_Server"}});
  p.probe->not_gathered.set(true);
  m.settle();
  EXPECT_EQ(p.texts("[data-tab=sql] [data-connection] .db-card-name"), (std::vector<std::string>{"zz-new"}));
  // The seeded entries of a connection that went are gone; a typed one stays.
  EXPECT_EQ(p.probe->sql.peek(), (SettingStore{{"New_Server", "s"}, {"Sql_Db", "typed"}}));
  EXPECT_EQ(p.probe->webjobs.peek(), "UseDevelopmentStorage=true;typed");
  EXPECT_TRUE(p.probe->blob.peek().empty());
}

TEST(DataPanelView, ListsThatArriveAfterTheFirstRenderSeedTheStoresAndTheCards) {
  Panel p;
  // The panel mounts before the main screen's gathering has ended.
  p.m = Mounted::mount(PanelHost, PanelHostProps{p.inputs(), p.probe, true});
  auto& m = *p.m;
  m.settle();
  EXPECT_EQ(m.get("[data-tab=blob] .db-card .db-auth-badge").text(), "not set");
  EXPECT_TRUE(p.probe->cosmos.peek().empty());

  p.probe->not_gathered.set(false);
  m.settle();
  EXPECT_EQ(p.probe->webjobs.peek(), "UseDevelopmentStorage=true");
  EXPECT_EQ(m.get("[data-tab=blob] .db-card .db-auth-badge").text(), "✅ Azurite");
  EXPECT_EQ(p.probe->blob.peek(), (SettingStore{{"Blob_Endpoint", "http://127.0.0.1:10000/devstoreaccount1"}}));
  EXPECT_EQ(p.probe->cosmos.peek(),
            (SettingStore{{"Shared_Endpoint", "https://old:8081/"},
                          {"Cosmos_Key", "a2V5"},
                          {"Cosmos_CS", "AccountEndpoint=https://cs:8081/;AccountKey=Y3M=;Database=orders;"}}));
  EXPECT_EQ(p.probe->sql.peek(), (SettingStore{{"Shared_Endpoint", "https://old:8081/"}, {"Sql_Db", ""}}));
}

TEST(EditStores, AReseedFollowsTheNewSeedWhereTheUserTypedNothing) {
  const SettingStore old_seed{{"A", "1"}, {"B", "2"}, {"Gone", "x"}};
  const SettingStore current{{"A", "1"}, {"B", "typed"}, {"Gone", "x"}, {"Own", "mine"}};
  const SettingStore next{{"A", "10"}, {"B", "20"}, {"New", "n"}};
  EXPECT_EQ(reseed_store(current, old_seed, next),
            (SettingStore{{"A", "10"}, {"B", "typed"}, {"Own", "mine"}, {"New", "n"}}));
  EXPECT_EQ(reseed_store({}, {}, next), next);
}

TEST(DataPanelView, OverrideSummaryCountsBothObjectsAndOpensTheFile) {
  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::string badge;  // empty: the setup button shows
  };
  const std::vector<Case> cases = {
      {"two plus one", R"({"serviceProviderConnections": {"a": {}, "b": 1}, "managedApiConnections": {"c": {}}})",
       "📌 3 local override(s)"},
      {"an empty object", "{}", "📌 0 local override(s)"},
      {"members that are no objects", R"({"serviceProviderConnections": [1], "managedApiConnections": "x"})",
       "📌 0 local override(s)"},
      {"white space only", "  \n", ""},
      {"invalid JSON", "{ nope", ""},
      {"a root that is an array", "[]", ""},
      {"no file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Panel p;
    const auto file = p.project / "connections.local.json";
    if (c.file) write_file(file, *c.file);
    auto& m = p.mount();
    if (!c.badge.empty()) {
      auto badge = m.get(".db-panel-header .db-auth-badge");
      EXPECT_EQ(badge.text(), c.badge);
      EXPECT_EQ(badge.class_attr(), "db-auth-badge cs");
      EXPECT_EQ(badge.attr("style"), "margin-left:10px; font-size:11px;");
      EXPECT_EQ(badge.attr("title"), "connections.local.json overrides are applied at func start. Click to open.");
      badge.click();
    } else {
      EXPECT_FALSE(m.find(".db-panel-header .db-auth-badge").has_value());
      auto setup = m.get(".db-panel-header button.btn-small");
      EXPECT_EQ(setup.text(), "📌 Setup local override");
      EXPECT_EQ(setup.attr("title"),
                "Create connections.local.json next to connections.json, add it to .gitignore, and open it.");
      setup.click();
    }
    ASSERT_TRUE(p.wait_for_editor());
    EXPECT_EQ(p.code_log(), file.string() + "\n");
    if (c.file) {
      EXPECT_EQ(read_file(file), *c.file) << "an existing file is kept";
    } else {
      EXPECT_TRUE(std::filesystem::exists(file));
      EXPECT_NE(read_file(p.project / ".gitignore").find("connections.local.json"), std::string::npos);
      // The badge takes the button's place at the next render.
      p.probe->active_tab.set("sql");
      m.settle();
      EXPECT_TRUE(m.find(".db-panel-header .db-auth-badge").has_value());
    }
    drain_child_processes(m);
  }
}

TEST(EditStores, ConnectionStringPartsAreReplacedInPlaceOrAppended) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"AccountEndpoint=https://a/;AccountKey=k;", "AccountKey", "n", "AccountEndpoint=https://a/;AccountKey=n;"},
      {"AccountEndpoint=https://a/;AccountKey=k", "AccountEndpoint", "https://b/",
       "AccountEndpoint=https://b/;AccountKey=k"},
      {"AccountEndpoint=https://a/;", "AccountKey", "n", "AccountEndpoint=https://a/;AccountKey=n;"},
      {"AccountEndpoint=https://a/", "AccountKey", "n", "AccountEndpoint=https://a/;AccountKey=n"},
      {"", "AccountKey", "n", "AccountKey=n;"},
      {"AccountKeyX=1;AccountKey=k;", "AccountKey", "n", "AccountKeyX=1;AccountKey=n;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_connection_string_part(c.text, c.key, c.value), c.want) << c.text;
    EXPECT_EQ(connection_string_part(c.want, c.key), std::optional<std::string>(c.value)) << c.want;
  }
  EXPECT_EQ(connection_string_part("A=1;B=2", "C"), std::nullopt);
}

TEST(EditStores, ALaterConnectionNamingTheSameSettingWins) {
  std::vector<SqlConnectionTarget> sql = {{.name = "a", .server = "one", .server_setting = "S"},
                                          {.name = "b", .server = "two", .server_setting = "S"}};
  EXPECT_EQ(seed_sql_settings(sql), (SettingStore{{"S", "two"}}));
  // A connection-string setting missing from Values is stored rebuilt from its parts.
  std::vector<CosmosConnection> cosmos = {
      {.name = "c", .endpoint = "https://e/", .account_key = "k", .endpoint_setting = "CS", .key_setting = "CS"}};
  EXPECT_EQ(seed_cosmos_settings(cosmos, Json::object()),
            (SettingStore{{"CS", "AccountEndpoint=https://e/;AccountKey=k;"}}));
}

TEST(EditStores, NumbersAndBooleansNamedByAStoreBecomeStrings) {
  auto out = apply_edit_stores(R"({"Values":{"N":5,"B":true}})", EditStores{{{"N", "6"}}, {{"B", "false"}}, "", {}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "{\n  \"Values\": {\n    \"N\": \"6\",\n    \"B\": \"false\"\n  }\n}");
}

}  // namespace
