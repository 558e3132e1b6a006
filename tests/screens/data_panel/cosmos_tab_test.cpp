#include "screens/data_panel/cosmos_tab.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json.h"
#include "screens/data_panel/data_panel.h"
#include "screens/screens_support.h"
#include "services/cosmos/cosmos_listing.h"
#include "services/cosmos/cosmos_query.h"
#include "services/cosmos/cosmos_support.h"
#include "services/data_panel/data_panel.h"
#include "services/app/local_endpoints.h"
#include "services/app/app_config.h"
#include "services/sql/sql_runner.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;
using namespace std::chrono_literals;

namespace {

const std::string kKey(kCosmosEmulatorKey);
// Another valid key: the peer refuses what it signs.
const std::string kWrongKey = "d3Jvbmcga2V5IHdyb25nIGtleSB3cm9uZyBrZXk=";

// The peer with two databases, a container in the first and one document in it.
struct Account {
  SigningPeer peer{kKey};
  Account() {
    for (const char* db : {"orders", "audit"}) {
      auto made = run_async(cosmos_post_json(Json{{"id", db}}, peer.url(), kKey, "dbs", "", "/dbs", {}));
      if (!made) throw std::runtime_error(made.error());
    }
    auto coll = run_async(cosmos_post_json(Json{{"id", "items"}, {"partitionKey", {{"paths", {"/id"}}}}}, peer.url(),
                                           kKey, "colls", "dbs/orders", "/dbs/orders/colls", {}));
    if (!coll) throw std::runtime_error(coll.error());
    auto doc = run_async(cosmos_post_json(Json{{"id", "o-1"}, {"total", 12}}, peer.url(), kKey, "docs",
                                          "dbs/orders/colls/items", "/dbs/orders/colls/items/docs",
                                          {{"x-ms-documentdb-is-upsert", "true"}}));
    if (!doc) throw std::runtime_error(doc.error());
  }
};

struct Probe {
  ui::Signal<SettingStore> values;
};

struct HostProps {
  std::vector<CosmosConnection> connections;
  SettingStore initial;
  std::shared_ptr<Probe> probe;
  bool operator==(const HostProps&) const = default;
};

ui::Element Host(ui::Scope& cx, const HostProps& h) {
  auto values = cx.use_signal(h.initial);
  h.probe->values = values;
  return component(CosmosTab, CosmosTabProps{h.connections, values}, "CosmosTab");
}

struct Tab {
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::unique_ptr<Mounted> m;
  explicit Tab(std::vector<CosmosConnection> connections = {}, SettingStore values = {}) {
    m = Mounted::mount(Host, HostProps{std::move(connections), std::move(values), probe});
    m->settle();
  }
  // The card of connection `name` ("" for the emulator card), as a selector prefix.
  static std::string card(const std::string& name) { return "[data-connection=" + name + "]"; }
  El get(const std::string& name, const std::string& sel) { return m->get(card(name) + " " + sel); }
  std::vector<El> all(const std::string& name, const std::string& sel) { return m->find_all(card(name) + " " + sel); }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, 30s); }
  bool has(const std::string& name, const std::string& sel) { return !all(name, sel).empty(); }
  void choose(const std::string& name, int picker, const std::string& value) {
    auto selects = all(name, "select");
    ui::Event e;
    e.value = value;
    ASSERT_TRUE(selects.at(picker).fire("change", e));
  }
};

CosmosConnection split_connection() {
  return {"docs", "Orders DB", "https://old:8081/", "b2xk", "Docs_Endpoint", "Docs_Key"};
}
CosmosConnection string_connection() { return {"docs-cs", "docs-cs", "", "", "Cosmos_CS", "Cosmos_CS"}; }

TEST(CosmosTab, FreshTabShowsTheEmulatorDefaultsAndTestsAnEndpoint) {
  Account account;
  Tab t;
  auto inputs = t.all("", "input");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].attr("value"), "http://localhost:8081");
  EXPECT_EQ(inputs[1].attr("value"), kKey);
  EXPECT_EQ(inputs[1].attr("type"), "password");
  EXPECT_FALSE(t.has("", ".db-test-ok"));
  EXPECT_FALSE(t.m->find(".db-section-title"));  // no connections, no title
  El test = t.get("", ".db-card-header .btn-fetch");
  EXPECT_EQ(test.text(), "⚡ Test Connection");
  EXPECT_FALSE(test.attr("disabled"));

  ASSERT_TRUE(inputs[0].input(account.peer.url()));
  ASSERT_TRUE(t.get("", ".db-card-header .btn-fetch").click());
  ASSERT_TRUE(t.wait([&] { return t.has("", ".db-card-header .db-test-ok"); }));
  const std::string chip = t.get("", ".db-card-header .db-test-ok").text();
  EXPECT_TRUE(chip.starts_with("✅ key accepted · ") && chip.ends_with("ms")) << chip;
  EXPECT_FALSE(t.has("", ".db-test-error-detail"));
  EXPECT_EQ(t.get("", ".db-card-header .btn-fetch").text(), "⚡ Test Connection");

  // One typed character takes the outcome away.
  ASSERT_TRUE(t.all("", "input")[1].input(kKey + "x"));
  EXPECT_FALSE(t.has("", ".db-test-ok"));
}

// The emulator's key as the program setting names it: the emulator card starts with it and
// its "↺ Default" and a connection card's "🌌 Use Emulator Key" fill it in.
TEST(CosmosTab, TheEmulatorKeyIsTheProgramSetting) {
  TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("XDG_CONFIG_HOME"); }
  } unset;
  const std::string other = "b3RoZXIgZW11bGF0b3Iga2V5IGZvciB0aGlzIG1hY2hpbmU=";
  AppConfig cfg;
  cfg.cosmos_emulator_key = other;
  save_app_config(cfg);
  // The emulator here accepts only that key.
  SigningPeer peer{other};
  ASSERT_TRUE(run_async(cosmos_post_json(Json{{"id", "orders"}}, peer.url(), other, "dbs", "", "/dbs", {})));

  Tab t({split_connection()}, {{"Docs_Endpoint", "https://old:8081/"}, {"Docs_Key", "b2xk"}});
  auto inputs = t.all("", "input");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1].attr("value"), other);
  ASSERT_TRUE(inputs[0].input(peer.url()));
  ASSERT_TRUE(t.get("", "[data-load=databases]").click());
  ASSERT_TRUE(t.wait([&] { return t.has("", ".db-console-status"); }));
  EXPECT_EQ(t.get("", ".db-console-status").text(), "✅ Loaded 1 database(s).");

  ASSERT_TRUE(t.all("", "input")[1].input(kWrongKey));
  ASSERT_TRUE(t.all("", ".db-field-row button")[1].click());  // ↺ Default
  EXPECT_EQ(t.all("", "input")[1].attr("value"), other);
  ASSERT_TRUE(t.all("docs", ".db-field-row button")[1].click());  // 🌌 Use Emulator Key
  EXPECT_EQ(t.probe->values.peek().at("Docs_Key"), other);
}

TEST(CosmosTab, FailedTestsShowTheChipTheTooltipAndTheDetail) {
  struct Case {
    std::string endpoint;
    std::string detail_start;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(closed_port()), "No Cosmos DB answer: "},
      {"", "No Cosmos DB answer: No endpoint configured"},
  };
  for (const auto& c : cases) {
    Tab t;
    ASSERT_TRUE(t.all("", "input")[0].input(c.endpoint));
    ASSERT_TRUE(t.get("", ".db-card-header .btn-fetch").click());
    ASSERT_TRUE(t.wait([&] { return t.has("", ".db-test-err"); })) << c.endpoint;
    El chip = t.get("", ".db-test-err");
    EXPECT_EQ(chip.text(), "❌ unreachable");
    const std::string detail = t.get("", ".db-test-error-detail").text();
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(chip.attr("title"), detail);
    EXPECT_TRUE(detail.starts_with(c.detail_start)) << detail;
    // "↺ Default" puts the endpoint back and clears the outcome.
    ASSERT_TRUE(t.all("", ".db-field-row button")[0].click());
    EXPECT_EQ(t.all("", "input")[0].attr("value"), "http://localhost:8081");
    EXPECT_FALSE(t.has("", ".db-test-err"));
  }
}

TEST(CosmosTab, ConsoleListsDatabasesAndContainersAndRunsAQuery) {
  Account account;
  Tab t;
  ASSERT_TRUE(t.all("", "input")[0].input(account.peer.url() + "//"));
  El run = t.get("", "[data-run=query]");
  EXPECT_TRUE(run.attr("disabled"));
  EXPECT_TRUE(t.get("", "[data-load=containers]").attr("disabled"));

  ASSERT_TRUE(t.get("", "[data-load=databases]").click());
  ASSERT_TRUE(t.wait([&] { return t.has("", ".db-console-status"); }));
  EXPECT_EQ(t.get("", ".db-console-status").text(), "✅ Loaded 2 database(s).");
  EXPECT_EQ(t.all("", "select")[0].text(), "— select —ordersaudit");

  // Loading containers before a choice is refused in words.
  t.choose("", 0, "— select —");
  ASSERT_TRUE(t.get("", "[data-load=containers]").attr("disabled"));

  t.choose("", 0, " orders ");
  EXPECT_EQ(t.all("", "select")[0].attr("value"), "orders");
  ASSERT_TRUE(t.get("", "[data-load=containers]").click());
  ASSERT_TRUE(t.wait([&] { return t.all("", "select")[1].text() == "— select —items"; }));
  t.choose("", 1, "items");
  EXPECT_FALSE(t.get("", "[data-run=query]").attr("disabled"));

  // A query of blanks keeps the button disabled.
  ASSERT_TRUE(t.get("", "textarea").input("   "));
  EXPECT_TRUE(t.get("", "[data-run=query]").attr("disabled"));
  ASSERT_TRUE(t.get("", "textarea").input("SELECT * FROM c"));
  ASSERT_TRUE(t.get("", "[data-run=query]").click());
  ASSERT_TRUE(t.wait([&] { return t.has("", "pre.db-test-ok"); }));
  const std::string shown = t.get("", "pre.db-test-ok").text();
  auto parsed = parse_json(shown);
  ASSERT_TRUE(parsed) << shown;
  EXPECT_EQ(shown, json_pretty(*parsed));
  EXPECT_EQ((*parsed)["Documents"][0]["id"], "o-1");
  EXPECT_NE(shown.find("\n  \"Documents\": ["), std::string::npos) << shown;

  // Editing the query takes the result away; choosing another database empties the
  // container picker.
  ASSERT_TRUE(t.get("", "textarea").input("SELECT * FROM c "));
  EXPECT_FALSE(t.has("", "pre"));
  t.choose("", 0, "audit");
  EXPECT_EQ(t.all("", "select")[1].text(), "— select —");
  EXPECT_TRUE(t.get("", "[data-run=query]").attr("disabled"));
}

TEST(CosmosTab, AWrongKeyFailsTheListingInBothPlaces) {
  Account account;
  Tab t;
  ASSERT_TRUE(t.all("", "input")[0].input(account.peer.url()));
  ASSERT_TRUE(t.all("", "input")[1].input(kWrongKey));
  ASSERT_TRUE(t.get("", "[data-load=databases]").click());
  ASSERT_TRUE(t.wait([&] { return t.has("", ".db-console-status"); }));
  const std::string status = t.get("", ".db-console-status").text();
  EXPECT_TRUE(status.starts_with("❌ HTTP 401 Unauthorized: ")) << status;
  const std::string block = t.get("", "pre.db-test-error-detail").text();
  EXPECT_EQ(block, "List databases failed: " + status.substr(std::string("❌ ").size()));
  EXPECT_EQ(t.all("", "select")[0].text(), "— select —");
}

TEST(CosmosTab, ConnectionCardsEditTheirSettingsAndTestTheirEndpoint) {
  Account account;
  Tab t({split_connection()}, {{"Docs_Endpoint", ""}, {"Docs_Key", "b2xk"}});
  EXPECT_EQ(t.m->get(".db-section-title").text(), "Connections from connections.json");
  EXPECT_EQ(t.get("docs", ".db-card-name").text(), "Orders DB");
  El test = t.get("docs", ".db-card-header .btn-fetch");
  EXPECT_EQ(test.text(), "⚡ Test");
  EXPECT_TRUE(test.attr("disabled"));
  EXPECT_EQ(test.attr("title"), "Set endpoint first");

  // "🌌 Use Emulator" stores the emulator's endpoint and enables the test.
  ASSERT_TRUE(t.all("docs", ".db-field-row button")[0].click());
  EXPECT_EQ(t.probe->values.peek().at("Docs_Endpoint"), "http://localhost:8081");
  EXPECT_EQ(t.all("docs", "input")[0].attr("value"), "http://localhost:8081");
  EXPECT_EQ(t.get("docs", ".db-card-header .btn-fetch").attr("title"), "Test the endpoint with the card's key");
  ASSERT_TRUE(t.all("docs", ".db-field-row button")[1].click());
  EXPECT_EQ(t.probe->values.peek().at("Docs_Key"), kKey);

  ASSERT_TRUE(t.all("docs", "input")[0].input(account.peer.url()));
  ASSERT_TRUE(t.get("docs", ".db-card-header .btn-fetch").click());
  ASSERT_TRUE(t.wait([&] { return t.has("docs", ".db-test-ok"); }));
  // The ad-hoc card keeps its own state.
  EXPECT_FALSE(t.has("", ".db-test-ok"));
}

TEST(CosmosTab, AConnectionStringSettingIsEditedPartByPart) {
  Account account;
  const std::string whole = "AccountEndpoint=" + account.peer.url() + "/;AccountKey=" + kKey + ";Database=orders;";
  Tab t({string_connection()}, {{"Cosmos_CS", whole}});
  auto inputs = t.all("docs-cs", "input");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].attr("value"), account.peer.url() + "/");
  EXPECT_EQ(inputs[1].attr("value"), kKey);

  // The console works with the parts.
  ASSERT_TRUE(t.get("docs-cs", "[data-load=databases]").click());
  ASSERT_TRUE(t.wait([&] { return t.has("docs-cs", ".db-console-status"); }));
  EXPECT_EQ(t.get("docs-cs", ".db-console-status").text(), "✅ Loaded 2 database(s).");

  // Typing in the endpoint field changes that part alone; so does the test.
  ASSERT_TRUE(t.all("docs-cs", "input")[0].input(account.peer.url() + "/x"));
  EXPECT_EQ(t.probe->values.peek().at("Cosmos_CS"),
            "AccountEndpoint=" + account.peer.url() + "/x;AccountKey=" + kKey + ";Database=orders;");
  ASSERT_TRUE(t.all("docs-cs", "input")[0].input(account.peer.url()));
  ASSERT_TRUE(t.get("docs-cs", ".db-card-header .btn-fetch").click());
  ASSERT_TRUE(t.wait([&] { return t.has("docs-cs", ".db-test-ok"); }));

  ASSERT_TRUE(t.all("docs-cs", ".db-field-row button")[1].click());  // Use Emulator Key
  ASSERT_TRUE(t.all("docs-cs", ".db-field-row button")[0].click());  // Use Emulator
  EXPECT_EQ(t.probe->values.peek().at("Cosmos_CS"),
            "AccountEndpoint=http://localhost:8081;AccountKey=" + kKey + ";Database=orders;");
}

TEST(CosmosTab, AFieldWithoutASettingIsReadOnlyAndStoresNothing) {
  CosmosConnection literal{"lit", "lit", "", "", std::nullopt, std::nullopt};
  Tab t({literal});
  auto inputs = t.all("lit", "input");
  ASSERT_EQ(inputs.size(), 1u);  // no key row without a key setting
  EXPECT_TRUE(inputs[0].attr("readonly"));
  EXPECT_TRUE(t.all("lit", ".db-field-row button")[0].attr("disabled"));
  EXPECT_FALSE(inputs[0].input("http://x"));
  EXPECT_TRUE(t.probe->values.peek().empty());
}

TEST(CosmosCardFields, ConsoleTextsFollowTheStoreOrTheRecord) {
  CosmosConnection c = split_connection();
  auto f = cosmos_card_fields(c, {});
  EXPECT_EQ(f.endpoint_text, "");
  EXPECT_EQ(f.console_endpoint, "https://old:8081/");
  EXPECT_EQ(f.console_key, "b2xk");
  f = cosmos_card_fields(c, {{"Docs_Endpoint", ""}});
  EXPECT_EQ(f.console_endpoint, "");
  EXPECT_EQ(f.console_key, "b2xk");
  // A connection string without an AccountKey part gets one.
  auto stored = with_cosmos_key({{"Cosmos_CS", "AccountEndpoint=http://h;"}}, string_connection(), "k==");
  EXPECT_EQ(stored.at("Cosmos_CS"), "AccountEndpoint=http://h;AccountKey=k==;");
}

TEST(CosmosChoice, ValidityTrimsAndRefusesThePlaceholder) {
  const std::vector<std::string> names = {"a", "b c"};
  EXPECT_TRUE(is_valid_cosmos_choice(" a\t", names));
  EXPECT_TRUE(is_valid_cosmos_choice("b c", names));
  EXPECT_FALSE(is_valid_cosmos_choice("A", names));
  EXPECT_FALSE(is_valid_cosmos_choice("", names));
  EXPECT_FALSE(is_valid_cosmos_choice("— select —", {"— select —"}));
}

TEST(CosmosListing, CollectIdsKeepsTextIdsInOrder) {
  Json items = Json::parse(R"([{"id": "a"}, {"id": 5}, {"name": "c"}, {"id": "b"}, 7])");
  EXPECT_EQ(collect_ids(items), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_ids(Json::object()).empty());
}

TEST(CosmosListing, AnAccountWithoutDatabasesIsAnEmptyList) {
  SigningPeer peer(kKey);
  auto dbs = run_async(list_cosmos_databases(peer.url() + "///", kKey));
  ASSERT_TRUE(dbs) << dbs.error();
  EXPECT_TRUE(dbs->empty());
  auto colls = run_async(list_cosmos_collections(peer.url(), kKey, "missing"));
  ASSERT_FALSE(colls);
  EXPECT_TRUE(colls.error().starts_with("HTTP 404 Not Found: ")) << colls.error();
  auto log = peer.requests();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/dbs");
}

// The whole panel: a connection held in one connection-string setting, "🌌 Use
// Emulator", then Save.
TEST(CosmosTab, UseEmulatorThenSaveKeepsTheConnectionStringWhole) {
  TempDir ws;
  const auto project = ws.path() / "logic_apps";
  std::filesystem::create_directories(project);
  write_file(project / "connections.json", R"json({"serviceProviderConnections": {
    "docs-cs": {"parameterValues": {"connectionString": "@appsetting('Cosmos_CS')"},
                "serviceProvider": {"id": "/serviceProviders/CosmosDB"}}}})json");
  write_file(project / "local.settings.json",
             R"({"IsEncrypted": false, "Values": {"Cosmos_CS": "AccountEndpoint=https://cs:8081/;AccountKey=Y3M=;"}})");
  // The panel's SQL tab loads its tree meanwhile: from a port nothing listens on.
  override_local_sql_port(closed_port());
  DataPanelInputs in;
  in.workspace = ws.path().string();
  in.connections.cosmos_connections = list_cosmos_connections(ws.path());
  in.open = ui::Signal<bool>(true);
  auto m = Mounted::mount(DataPanel, in);
  m->settle();
  for (auto& chip : m->find_all("button.db-tab"))
    if (chip.text() == "🌌 Cosmos") {
      ASSERT_TRUE(chip.click());
    }
  ASSERT_TRUE(m->get("[data-connection=docs-cs] .db-field-row button").click());
  for (auto& b : m->find_all(".db-panel-actions button"))
    if (b.text() == "💾 Save") {
      ASSERT_TRUE(b.click());
    }
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".settings-status.ok").has_value(); }));
  auto saved = parse_json(read_file(project / "local.settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["Values"]["Cosmos_CS"], "AccountEndpoint=http://localhost:8081;AccountKey=Y3M=;");
  settle_until(*m, [&] { return !m->find(".maps-loading"); });
  m.reset();
  override_local_sql_port(std::nullopt);
}

}  // namespace
