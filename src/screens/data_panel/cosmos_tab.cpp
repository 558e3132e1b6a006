#include "screens/data_panel/cosmos_tab.h"

#include <fmt/format.h>

#include "core/text.h"
#include "services/cosmos/cosmos_check.h"
#include "services/cosmos/cosmos_listing.h"
#include "services/cosmos/cosmos_query.h"
#include "services/app/local_endpoints.h"
#include "services/project/local_defaults.h"

namespace corvane::screens {

using namespace ui;

namespace {

constexpr const char* kEndpointPart = "AccountEndpoint";
constexpr const char* kKeyPart = "AccountKey";
constexpr const char* kResultStyle =
    "font-size:11px; white-space:pre-wrap; max-height:300px; overflow:auto; margin:4px 0 0;";
constexpr const char* kCardNote =
    "After saving, restart func start. The emulator uses a self-signed cert — Logic Apps Standard accepts it locally.";
constexpr const char* kNoSettingTitle = "Not an app setting in connections.json — edit connections.json directly.";

using Results = std::unordered_map<std::string, CosmosTestOutcome>;
using NameSet = std::set<std::string>;

// A console's last outcome: a success text (pretty JSON) or an error text.
struct ConsoleOutcome {
  bool ok = false;
  std::string text;
  bool operator==(const ConsoleOutcome&) const = default;
};

struct ConsoleState {
  Signal<std::vector<std::string>> databases{std::vector<std::string>{}};
  Signal<bool> databases_loading{false};
  Signal<std::optional<std::string>> database_status{std::nullopt};
  Signal<std::string> selected_database{std::string()};
  Signal<std::vector<std::string>> containers{std::vector<std::string>{}};
  Signal<bool> containers_loading{false};
  Signal<std::string> selected_container{std::string()};
  Signal<std::string> query{std::string("SELECT TOP 10 * FROM c")};
  Signal<bool> running{false};
  Signal<std::optional<ConsoleOutcome>> result{std::nullopt};
};

struct TabState {
  Signal<Results> results{Results{}};
  Signal<NameSet> testing{NameSet{}};
  Signal<std::string> emulator_endpoint{std::string(kCosmosEmulatorEndpoint)};
  Signal<std::string> emulator_key{current_cosmos_emulator_key()};
  Signal<bool> emulator_testing{false};
  Signal<std::optional<CosmosTestOutcome>> emulator_result{std::nullopt};
};

const std::string* entry(const SettingStore& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

// The chosen name trimmed when it is a valid choice, else the empty text.
std::string choice_or_empty(const std::string& choice, const std::vector<std::string>& names) {
  return is_valid_cosmos_choice(choice, names) ? std::string(trim(choice)) : std::string();
}

// What a test that did not get the key accepted found, in a sentence.
std::string outcome_words(const CosmosTestOutcome& outcome) {
  if (outcome.kind == CosmosAccountCheck::KeyRefused)
    return fmt::format("The account answered but refused the key ({}) — check the Account Key.", outcome.detail);
  return fmt::format("No Cosmos DB answer: {}", outcome.detail);
}

Element outcome_chip(const std::optional<CosmosTestOutcome>& outcome) {
  if (!outcome) return Element();
  switch (outcome->kind) {
    case CosmosAccountCheck::KeyAccepted:
      return span().cls("db-test-ok")(fmt::format("✅ key accepted · {}ms", outcome->ms));
    case CosmosAccountCheck::KeyRefused:
      return span().cls("db-test-err db-test-refused").title(outcome_words(*outcome))("🔑 reachable, key refused");
    case CosmosAccountCheck::Unreachable: break;
  }
  return span().cls("db-test-err").title(outcome_words(*outcome))("❌ unreachable");
}

std::optional<Element> error_detail(const std::optional<CosmosTestOutcome>& outcome) {
  if (!outcome || outcome->kind == CosmosAccountCheck::KeyAccepted) return std::nullopt;
  return div().cls("db-test-error-detail")(outcome_words(*outcome));
}

// A picker row's select: the disabled placeholder first, then one option per name.
Element picker(const std::string& selected, const std::vector<std::string>& names, Handler on_change) {
  std::vector<Element> options;
  options.push_back(option().key("__placeholder").flag("disabled", true).value("")("— select —"));
  for (const auto& n : names) options.push_back(option().key(n).value(n)(n));
  return select().cls("db-field-input").value(selected).on_change(std::move(on_change))(std::move(options));
}

void load_databases(Scope& cx, const CosmosQueryConsoleProps& p, const ConsoleState& s) {
  std::string endpoint = p.endpoint.peek();
  std::string key = p.key.peek();
  s.databases_loading.set(true);
  s.database_status.set(std::nullopt);
  cx.spawn([s, endpoint = std::move(endpoint), key = std::move(key)]() -> asio::awaitable<void> {
    auto listed = co_await list_cosmos_databases(endpoint, key);
    if (listed) {
      const std::size_t n = listed->size();
      s.databases.set(std::move(*listed));
      s.selected_database.set({});
      s.selected_container.set({});
      s.containers.set({});
      s.database_status.set(n > 0 ? fmt::format("✅ Loaded {} database(s).", n)
                                  : std::string("⚠ Connected, but the account has no databases."));
    } else {
      s.database_status.set(fmt::format("❌ {}", listed.error()));
      s.result.set(ConsoleOutcome{false, fmt::format("List databases failed: {}", listed.error())});
    }
    s.databases_loading.set(false);
  });
}

void load_containers(Scope& cx, const CosmosQueryConsoleProps& p, const ConsoleState& s) {
  std::string endpoint = p.endpoint.peek();
  std::string key = p.key.peek();
  const std::string database = choice_or_empty(s.selected_database.peek(), s.databases.peek());
  if (database.empty()) {
    s.result.set(ConsoleOutcome{false, "Pick a database from the dropdown before loading containers."});
    return;
  }
  s.containers_loading.set(true);
  cx.spawn([s, endpoint = std::move(endpoint), key = std::move(key), database]() -> asio::awaitable<void> {
    auto listed = co_await list_cosmos_collections(endpoint, key, database);
    if (listed) s.containers.set(std::move(*listed));
    else s.result.set(ConsoleOutcome{false, fmt::format("List containers failed: {}", listed.error())});
    s.containers_loading.set(false);
  });
}

void run_query(Scope& cx, const CosmosQueryConsoleProps& p, const ConsoleState& s) {
  std::string endpoint = p.endpoint.peek();
  std::string key = p.key.peek();
  const std::string database = choice_or_empty(s.selected_database.peek(), s.databases.peek());
  const std::string container = choice_or_empty(s.selected_container.peek(), s.containers.peek());
  std::string query = s.query.peek();
  if (database.empty() || container.empty() || trim(query).empty()) {
    s.result.set(ConsoleOutcome{false, "Pick a database and container, and enter a query, before running."});
    return;
  }
  s.running.set(true);
  s.result.set(std::nullopt);
  cx.spawn([s, endpoint = std::move(endpoint), key = std::move(key), database, container,
            query = std::move(query)]() -> asio::awaitable<void> {
    auto answer = co_await cosmos_query_documents(endpoint, key, database, container, query);
    if (answer) s.result.set(ConsoleOutcome{true, json_pretty(*answer)});
    else s.result.set(ConsoleOutcome{false, answer.error()});
    s.running.set(false);
  });
}

// One card of a project connection, drawn as part of the tab; its test task is the tab's.
Element connection_card(Scope& cx, const CosmosConnection& c, const Signal<SettingStore>& values, const TabState& st) {
  const CosmosCardFields f = cosmos_card_fields(c, values.get());
  const bool running = st.testing.get().contains(c.name);
  std::optional<CosmosTestOutcome> outcome;
  if (auto it = st.results.get().find(c.name); it != st.results.get().end()) outcome = it->second;
  const bool no_endpoint = f.endpoint_text.empty();
  Scope* scope = &cx;

  Element test_button = button()
                            .cls("btn btn-small btn-fetch")
                            .disabled(running || no_endpoint)
                            .title(no_endpoint ? "Set endpoint first" : "Test the endpoint with the card's key")
                            .on_click([scope, c, values, st] {
                              // The endpoint and key the console's Load works with.
                              const CosmosCardFields now = cosmos_card_fields(c, values.peek());
                              st.testing.update([&](NameSet& t) { t.insert(c.name); });
                              scope->spawn([st, endpoint = now.console_endpoint, key = now.console_key,
                                            name = c.name]() -> asio::awaitable<void> {
                                auto checked = co_await check_cosmos_account(endpoint, key);
                                st.results.update([&](Results& r) { r.insert_or_assign(name, checked); });
                                st.testing.update([&](NameSet& t) { t.erase(name); });
                              });
                            })(running ? "Testing…" : "⚡ Test");

  const bool endpoint_editable = !f.endpoint_setting.empty();
  Element endpoint_input = input()
                               .cls("db-field-input")
                               .attr("placeholder", "https://localhost:8081/")
                               .value(f.endpoint_text)
                               .flag("readonly", !endpoint_editable);
  if (endpoint_editable) {
    endpoint_input.on_input(
        [c, values](const Event& e) { values.set(with_cosmos_endpoint(values.peek(), c, e.value)); });
  } else {
    endpoint_input.title(kNoSettingTitle);
  }
  Element endpoint_row = div().cls("db-field-row")(
      label().cls("db-field-label")("Endpoint"), std::move(endpoint_input),
      button()
          .cls("btn btn-small")
          .cls("dp-fixed")
          .title("Use Cosmos DB Emulator endpoint")
          .disabled(!endpoint_editable)
          .on_click([c, values] {
            values.set(with_cosmos_endpoint(values.peek(), c, std::string(kCosmosEmulatorEndpoint)));
          })("🌌 Use Emulator"));

  std::optional<Element> key_row;
  if (!f.key_setting.empty()) {
    key_row = div().cls("db-field-row")(
        label().cls("db-field-label")("Account Key"),
        input()
            .cls("db-field-input")
            .attr("type", "password")
            .attr("placeholder", "(emulator key or Azure key)")
            .value(f.key_text)
            .on_input([c, values](const Event& e) { values.set(with_cosmos_key(values.peek(), c, e.value)); }),
        button()
            .cls("btn btn-small")
            .cls("dp-fixed")
            .title("Use well-known Cosmos DB Emulator key")
            .on_click([c, values] { values.set(with_cosmos_key(values.peek(), c, current_cosmos_emulator_key())); })(
                "🌌 Use Emulator Key"));
  }

  return div().key(c.name).cls("db-card").attr("data-connection", c.name)(
      div().cls("db-card-header")(span().cls("db-card-name")(c.display_name),
                                  span().cls("db-auth-badge cs")("CosmosDB"),
                                  div().cls("dp-end-actions")(outcome_chip(outcome), std::move(test_button))),
      std::move(endpoint_row), std::move(key_row), error_detail(outcome), div().cls("db-msi-note")(kCardNote),
      component(CosmosConnQueryConsole, CosmosConnQueryConsoleProps{f.console_endpoint, f.console_key},
                "CosmosConnQueryConsole"));
}

Element emulator_card(Scope& cx, const TabState& st) {
  const bool testing = st.emulator_testing.get();
  const auto& outcome = st.emulator_result.get();
  Scope* scope = &cx;
  Element test_button = button().cls("btn btn-small btn-fetch").disabled(testing).on_click([scope, st] {
    std::string endpoint = st.emulator_endpoint.peek();
    std::string key = st.emulator_key.peek();
    st.emulator_testing.set(true);
    st.emulator_result.set(std::nullopt);
    scope->spawn([st, endpoint = std::move(endpoint), key = std::move(key)]() -> asio::awaitable<void> {
      auto checked = co_await check_cosmos_account(endpoint, key);
      st.emulator_result.set(std::move(checked));
      st.emulator_testing.set(false);
    });
  })(testing ? "Testing…" : "⚡ Test Connection");
  return div()
      .key("emulator")
      .cls("db-card")
      .attr("data-connection", "")(
          div().cls("db-card-header")(span().cls("db-card-name")("Emulator Test"),
                                      span().cls("db-auth-badge cs")("ad-hoc"),
                                      div().cls("dp-end-actions")(outcome_chip(outcome), std::move(test_button))),
          div().cls("db-field-row")(label().cls("db-field-label")("API Endpoint"),
                                    input()
                                        .cls("db-field-input")
                                        .attr("placeholder", "https://localhost:8081/")
                                        .value(st.emulator_endpoint.get())
                                        .on_input([st](const Event& e) {
                                          st.emulator_endpoint.set(e.value);
                                          st.emulator_result.set(std::nullopt);
                                        }),
                                    button()
                                        .cls("btn btn-small")
                                        .cls("dp-fixed")
                                        .title("Fill in the emulator default (port 1234 is UI only — API is 8081)")
                                        .on_click([st] {
                                          st.emulator_endpoint.set(std::string(kCosmosEmulatorEndpoint));
                                          st.emulator_result.set(std::nullopt);
                                        })("↺ Default")),
          div().cls("db-field-row")(
              label().cls("db-field-label")("Account Key"),
              input()
                  .cls("db-field-input")
                  .attr("type", "password")
                  .attr("placeholder", "emulator or Azure key")
                  .value(st.emulator_key.get())
                  .on_input([st](const Event& e) {
                    st.emulator_key.set(e.value);
                    st.emulator_result.set(std::nullopt);
                  }),
              button().cls("btn btn-small").cls("dp-fixed").title("Fill in the well-known emulator key").on_click([st] {
                st.emulator_key.set(current_cosmos_emulator_key());
                st.emulator_result.set(std::nullopt);
              })("↺ Default")),
          error_detail(outcome),
          div().cls("db-msi-note")("Port 1234 is the data-explorer UI only — Logic Apps connects to ", code()("8081"),
                                   "."),
          component(CosmosQueryConsole, CosmosQueryConsoleProps{st.emulator_endpoint, st.emulator_key},
                    "CosmosQueryConsole"));
}

}  // namespace

bool is_valid_cosmos_choice(const std::string& choice, const std::vector<std::string>& names) {
  const std::string_view t = trim(choice);
  if (t.empty() || t.starts_with("—")) return false;
  for (const auto& n : names)
    if (n == t) return true;
  return false;
}

CosmosCardFields cosmos_card_fields(const CosmosConnection& c, const SettingStore& values) {
  CosmosCardFields f;
  f.endpoint_setting = c.endpoint_setting.value_or("");
  f.key_setting = c.key_setting.value_or("");
  f.one_string = !f.endpoint_setting.empty() && f.endpoint_setting == f.key_setting;
  const std::string* e = f.endpoint_setting.empty() ? nullptr : entry(values, f.endpoint_setting);
  const std::string* k = f.key_setting.empty() ? nullptr : entry(values, f.key_setting);
  if (f.one_string) {
    f.endpoint_text = e ? connection_string_part(*e, kEndpointPart).value_or("") : std::string();
    f.key_text = e ? connection_string_part(*e, kKeyPart).value_or("") : std::string();
  } else {
    f.endpoint_text = e ? *e : std::string();
    f.key_text = k ? *k : std::string();
  }
  f.console_endpoint = e ? f.endpoint_text : c.endpoint;
  f.console_key = k ? f.key_text : c.account_key;
  return f;
}

SettingStore with_cosmos_endpoint(SettingStore values, const CosmosConnection& c, const std::string& text) {
  const std::string name = c.endpoint_setting.value_or("");
  if (name.empty()) return values;  // nothing is stored under an empty setting name
  if (c.key_setting && *c.key_setting == name)
    values[name] = replace_connection_string_part(values[name], kEndpointPart, text);
  else values[name] = text;
  return values;
}

SettingStore with_cosmos_key(SettingStore values, const CosmosConnection& c, const std::string& text) {
  const std::string name = c.key_setting.value_or("");
  if (name.empty()) return values;
  if (c.endpoint_setting && *c.endpoint_setting == name)
    values[name] = replace_connection_string_part(values[name], kKeyPart, text);
  else values[name] = text;
  return values;
}

Element CosmosQueryConsole(Scope& cx, const CosmosQueryConsoleProps& p) {
  const auto& s = cx.use_hook<ConsoleState>([] { return ConsoleState{}; });
  const auto& databases = s.databases.get();
  const auto& containers = s.containers.get();
  const std::string& selected_database = s.selected_database.get();
  const bool databases_loading = s.databases_loading.get();
  const bool containers_loading = s.containers_loading.get();
  const bool running = s.running.get();
  const std::string& query = s.query.get();
  Scope* scope = &cx;

  std::optional<Element> status;
  if (const auto& st = s.database_status.get())
    status = div().cls("db-console-status").style("font-size:11px; margin:2px 0 6px 110px; opacity:0.85;")(*st);

  std::optional<Element> result;
  if (const auto& r = s.result.get())
    result = pre().cls(r->ok ? "db-test-ok" : "db-test-error-detail").style(kResultStyle)(r->text);

  const bool run_disabled =
      running || s.selected_database.get().empty() || s.selected_container.get().empty() || trim(query).empty();
  return div().cls("db-query-console")(
      div().cls("db-card-header").cls("dp-space-above")(span().cls("db-card-name")("Query Console")),
      div().cls("db-field-row")(
          label().cls("db-field-label")("Database"),
          picker(selected_database, databases,
                 [s](const Event& e) {
                   s.selected_database.set(choice_or_empty(e.value, s.databases.peek()));
                   s.containers.set({});
                   s.selected_container.set({});
                 }),
          button()
              .cls("btn btn-small")
              .cls("dp-fixed")
              .attr("data-load", "databases")
              .disabled(databases_loading)
              .on_click([scope, p, s] { load_databases(*scope, p, s); })(databases_loading ? "…" : "↻ Load")),
      std::move(status),
      div().cls("db-field-row")(
          label().cls("db-field-label")("Container"),
          picker(s.selected_container.get(), containers,
                 [s](const Event& e) { s.selected_container.set(choice_or_empty(e.value, s.containers.peek())); }),
          button()
              .cls("btn btn-small")
              .cls("dp-fixed")
              .attr("data-load", "containers")
              .disabled(containers_loading || selected_database.empty())
              .on_click([scope, p, s] { load_containers(*scope, p, s); })(containers_loading ? "…" : "↻ Load")),
      div()
          .cls("db-field-row")
          .cls("dp-top")(label().cls("db-field-label").style("padding-top:6px;")("Query"),
                         textarea()
                             .cls("db-field-textarea")
                             .style("font-family:monospace; font-size:12px; min-height:80px;")
                             .attr("placeholder", "SELECT * FROM c WHERE c.id = '...'")
                             .value(query)
                             .on_input([s](const Event& e) {
                               s.query.set(e.value);
                               s.result.set(std::nullopt);
                             })),
      div().style("display:flex; justify-content:flex-end; margin-top:4px;")(
          button()
              .cls("btn btn-small btn-fetch")
              .attr("data-run", "query")
              .disabled(run_disabled)
              .on_click([scope, p, s] { run_query(*scope, p, s); })(running ? "Running…" : "▶ Run Query")),
      std::move(result));
}

Element CosmosConnQueryConsole(Scope& cx, const CosmosConnQueryConsoleProps& p) {
  // The console reads these when an action starts (never while rendering), so updating
  // them here wakes nobody.
  auto endpoint = cx.use_signal(p.endpoint);
  auto key = cx.use_signal(p.key);
  if (endpoint.peek() != p.endpoint) endpoint.set(p.endpoint);
  if (key.peek() != p.key) key.set(p.key);
  return component(CosmosQueryConsole, CosmosQueryConsoleProps{endpoint, key}, "CosmosQueryConsole");
}

Element CosmosTab(Scope& cx, const CosmosTabProps& p) {
  const auto& st = cx.use_hook<TabState>([] { return TabState{}; });
  std::vector<Element> cards;
  cards.push_back(emulator_card(cx, st));
  if (!p.connections.empty())
    cards.push_back(div()
                        .key("connections-title")
                        .cls("db-section-title")
                        .style("margin-top:16px")("Connections from connections.json"));
  for (const auto& c : p.connections) cards.push_back(connection_card(cx, c, p.settings_values, st));
  return div().cls("cosmos-tab")(std::move(cards));
}

}  // namespace corvane::screens
