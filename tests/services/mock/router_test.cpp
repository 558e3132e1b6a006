#include <gtest/gtest.h>

#include "mock_support.h"
#include "services/mock/router.h"

namespace corvane {
namespace {

MockEndpoint endpoint(const std::string& method, const std::string& tmpl, std::optional<std::string> resolved,
                      std::uint16_t status = 200, Json example = Json::object()) {
  MockEndpoint e;
  e.method = method;
  e.url_template = tmpl;
  e.url_resolved = std::move(resolved);
  e.id = tmpl;
  e.response.status_code = status;
  e.response.example = std::move(example);
  return e;
}

TEST(RoutePattern, Table) {
  struct Case {
    const char* path;
    const char* pattern;
  };
  const Case cases[] = {
      {"/orders/{orderId}/lines", R"J(^/orders/[^/?]+/lines/?(\?.*)?$)J"},
      {"/a.b$(x)*+[]|^\\", R"J(^/a\.b\$\(x\)\*\+\[\]\|\^\\/?(\?.*)?$)J"},
      {"/c/{open", R"J(^/c/[^/?]+/?(\?.*)?$)J"},
      {"/x}y", R"J(^/x}y/?(\?.*)?$)J"},
      {"/customers/@{triggerBody()?['id']}/x", R"J(^/customers/[^/?]+/x/?(\?.*)?$)J"},
      {"/find?code=1", R"J(^/find/?(\?.*)?$)J"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_pattern_text(c.path), c.pattern) << c.path;
}

struct Fixture : ::testing::Test {
  MockContract contract;
  MockEventSender events = open_mock_event_channel();
  MockEventReceiver rx = events.subscribe();
  std::shared_ptr<MockServerState> state;

  void SetUp() override {
    contract.app_settings["Orders"] = {
        "https://orders.example.com/base", "https://orders.example.com/base", {}, SettingKind::url};
    contract.app_settings["Other"] = {"https://other.example.com", "https://other.example.com", {}, SettingKind::url};
    auto add = [&](MockEndpoint e, std::optional<std::string> base = std::nullopt) {
      e.base_setting = std::move(base);
      contract.endpoints.push_back(std::move(e));
    };
    add(endpoint("GET", "@{appsetting('Orders')}/orders/{id}", "https://orders.example.com/base/orders/{id}", 200,
                 Json::parse(R"J({"n":0})J")),
        "Orders");
    add(endpoint("POST", "@{appsetting('Orders')}/orders", "https://orders.example.com/base/orders", 202), "Orders");
    add(endpoint("GET", "@{appsetting('Orders')}/customers/@{triggerBody()?['id']}", std::nullopt, 0), "Orders");
    add(endpoint("GET", "@{appsetting('Orders')}/find?code=1", "https://orders.example.com/base/find?code=1", 99),
        "Orders");
    add(endpoint("GET", "@{appsetting('Other')}/orders/{id}", "https://other.example.com/orders/{id}", 1000,
                 Json::parse(R"J({"other":true})J")),
        "Other");
    add(endpoint("GET", "https://fixed.example.com/x/{a}", "https://fixed.example.com/x/{a}", 201));
    add(endpoint("GET", "https://fixed.example.com/x/first", "https://fixed.example.com/x/first", 203));
    add(endpoint("GET", "https://fixed.example.com/big", "https://fixed.example.com/big", 200,
                 Json(std::string(300, 'a') + "é")));
    auto routes = std::make_shared<const std::vector<MockRoute>>(build_mock_route(contract));
    state = std::make_shared<MockServerState>(MockServerState{routes, events, nullptr, {}});
  }

  MockHttpResponse ask(const std::string& method, const std::string& target, const std::string& body = "") {
    return handle_mock_request(*state, MockHttpRequest{method, target, {}, body});
  }

  std::vector<MockEvent> events_now() {
    std::vector<MockEvent> out;
    for (;;) {
      auto e = rx.try_recv();
      if (!e) break;
      if (e->has_value()) out.push_back(**e);
    }
    return out;
  }
};

TEST_F(Fixture, AnswersFromTheEndpointAfterTheSettingsBasePath) {
  struct Case {
    const char* method;
    const char* target;
    std::uint16_t status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/__mock__/Orders/orders/17?x=1", 200, R"J({"n":0})J"},
      {"get", "/__mock__/Orders/orders/17/", 200, R"J({"n":0})J"},
      {"post", "/__mock__/Orders/orders", 202, "{}"},
      {"HEAD", "/__mock__/Orders/orders/1", 404, nullptr},
      {"GET", "/__mock__/Orders/customers/42", 200, "{}"},              // status 0 answers 200
      {"GET", "/__mock__/Orders/find?code=7", 200, "{}"},               // an endpoint with a query; 99 answers 200
      {"GET", "/__mock__/Other/orders/3", 200, R"J({"other":true})J"},  // 1000 answers 200
      {"GET", "/__mock__/Orders/base/orders/3", 404, nullptr},
      {"GET", "/__mock__/Whatever/x/first", 201, "{}"},  // the first of two matching endpoints
      {"GET", "/__mock__/Orders", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto r = ask(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.content_type, "application/json");
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

TEST_F(Fixture, NoMatchAndNoPrefixAnswers) {
  auto r = ask("GET", "/__mock__/Orders/nothing?sig=secret");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"J({"error":"no endpoint in contract matches this request","method":"GET","path":"/nothing",)J"
                    R"J("hint":"did you rebuild the mock contract after editing the workflow?"})J");
  auto ev = events_now();
  ASSERT_EQ(ev.size(), 2u);
  const auto& req = std::get<MockEvent::Request>(ev[0].v);
  const auto& resp = std::get<MockEvent::Response>(ev[1].v);
  EXPECT_EQ(req.target, "/__mock__/Orders/nothing?sig");
  EXPECT_EQ(req.via, std::optional<std::string>("(via setting Orders)/nothing"));
  EXPECT_FALSE(req.body);
  EXPECT_EQ(req.id, resp.id);
  EXPECT_EQ(resp.source, ResponseSource::NoMatch);
  EXPECT_EQ(resp.status, 404);

  auto h = ask("GET", "/health?x=1");
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(h.body, R"J({"error":"request not routed through rewrite layer","path":"/health"})J");
  ev = events_now();
  ASSERT_EQ(ev.size(), 1u);
  const auto& info = std::get<MockEvent::Info>(ev[0].v);
  EXPECT_EQ(info.text, "request without /__mock__/ prefix: GET /health");
  EXPECT_EQ(info.level, MockWarningLevel::Warn);

  ask("POST", "/__mock__/", R"J({"a":1})J");
  ev = events_now();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<MockEvent::Request>(ev[0].v).via, std::optional<std::string>("(via setting )/"));
  EXPECT_EQ(std::get<MockEvent::Request>(ev[0].v).body, std::optional<Json>(Json::parse(R"J({"a":1})J")));
}

// The checklist's addresses at the mock's fixed port (what a host started before the mock
// still calls) are routed as their settings' calls, the base path taken off.
TEST(MockBasePaths, RequestsAtTheChecklistsAddressesAreTheirSettingsCalls) {
  MockContract c;
  auto setting = [&](const std::string& name, const std::string& value) {
    c.app_settings[name] = {value, value, {}, SettingKind::other};
  };
  setting("Pricing", "http://127.0.0.1:7079/api/v2");
  setting("PricingV3", "http://127.0.0.1:7079/api/v2/v3/");
  setting("Stock", "http://127.0.0.1:7079/api/v2?code=1");  // shares Pricing's base path
  setting("Bare", "http://127.0.0.1:7079");
  setting("Elsewhere", "http://127.0.0.1:70790/api");
  setting("Cloud", "https://cloud.example.com/api");
  // Redirected by an earlier start: its backup entry holds the checklist's address.
  setting("Again", "http://localhost:7079/__mock__/Again");
  setting("__mock_original__Again", "http://127.0.0.1:7079/again");
  auto add = [&](const std::string& method, const std::string& tmpl, const std::string& resolved,
                 const std::string& base, std::uint16_t status) {
    auto e = endpoint(method, tmpl, resolved, status);
    e.base_setting = base;
    c.endpoints.push_back(std::move(e));
  };
  add("GET", "@{appsetting('Pricing')}/prices/@{items('For_each_line')?['sku']}",
      "http://127.0.0.1:7079/api/v2/prices/@{items('For_each_line')?['sku']}", "Pricing", 201);
  add("GET", "@{appsetting('Stock')}/stock/{sku}", "http://127.0.0.1:7079/api/v2?code=1/stock/{sku}", "Stock", 202);
  add("GET", "@{appsetting('PricingV3')}/p", "http://127.0.0.1:7079/api/v2/v3//p", "PricingV3", 203);
  add("GET", "@{appsetting('Bare')}/ping", "http://127.0.0.1:7079/ping", "Bare", 204);
  add("GET", "@{appsetting('Again')}/x", "http://localhost:7079/__mock__/Again/x", "Again", 205);

  std::vector<std::pair<std::string, std::string>> bases;
  for (const auto& b : mock_base_paths(c, 7079)) bases.emplace_back(b.path, b.setting);
  EXPECT_EQ(bases, (std::vector<std::pair<std::string, std::string>>{{"/api/v2/v3", "PricingV3"},
                                                                     {"/api/v2", "Pricing"},
                                                                     {"/api/v2", "Stock"},
                                                                     {"/again", "Again"},
                                                                     {"", "Bare"}}));
  EXPECT_TRUE(mock_base_paths(c, 40111).empty());  // those addresses don't reach another port

  auto events = open_mock_event_channel();
  auto rx = events.subscribe();
  MockServerState state{std::make_shared<const std::vector<MockRoute>>(build_mock_route(c)), events, nullptr,
                        mock_base_paths(c, 7079)};
  struct Case {
    const char* target;
    std::uint16_t status;
    const char* via;
  };
  const Case cases[] = {
      {"/api/v2/prices/SKU-1", 201, "(via setting Pricing)/prices/SKU-1"},
      {"/api/v2/stock/SKU-1?x=1", 202, "(via setting Stock)/stock/SKU-1"},
      {"/api/v2/v3/p", 203, "(via setting PricingV3)/p"},
      {"/ping", 204, "(via setting Bare)/ping"},
      {"/again/x", 205, "(via setting Again)/x"},
      {"/__mock__/Pricing/prices/SKU-2", 201, "(via setting Pricing)/prices/SKU-2"},
      {"/api/v2x/prices/SKU-1", 404, "(via setting Bare)/api/v2x/prices/SKU-1"},
  };
  for (const auto& k : cases) {
    auto r = handle_mock_request(state, MockHttpRequest{"GET", k.target, {}, ""});
    EXPECT_EQ(r.status, k.status) << k.target << " " << r.body;
    std::optional<std::string> via;
    while (auto e = rx.try_recv())
      if (*e)
        if (auto* req = std::get_if<MockEvent::Request>(&(*e)->v)) via = req->via;
    EXPECT_EQ(via, std::optional<std::string>(k.via)) << k.target;
  }
}

TEST_F(Fixture, BodyPreviewIsCutOnACharacterBoundary) {
  auto r = ask("GET", "/__mock__/X/big");
  EXPECT_EQ(r.body.size(), 304u);
  auto ev = events_now();
  const auto& resp = std::get<MockEvent::Response>(ev.at(1).v);
  EXPECT_EQ(resp.source, ResponseSource::AutoStub);
  EXPECT_EQ(resp.body_preview, "\"" + std::string(239, 'a') + "…");
  std::string multi = "\"" + std::string(238, 'a') + "é\"";  // é spans bytes 240 and 241
  EXPECT_EQ(mock_body_preview(multi), "\"" + std::string(238, 'a') + "…");
  std::string exact(240, 'b');
  EXPECT_EQ(mock_body_preview(exact), exact);
}

TEST(MockEvents, LinesAndLevels) {
  using E = MockEvent;
  struct Case {
    MockEvent event;
    std::optional<std::pair<std::string, LogLevel>> line;
  };
  const Case cases[] = {
      {E{E::Started{1}}, std::nullopt},
      {E{E::Stopped{}}, std::nullopt},
      {E{E::SettingsRestored{}}, std::nullopt},
      {E{E::SettingsRewritten{"b", 2}}, std::pair{std::string("🎭 Rewrote 2 URL setting(s) → mock"), LogLevel::Info}},
      {E{E::Request{"1", "GET", "/a?k", std::nullopt, std::nullopt}},
       std::pair{std::string("🎭 → GET /a?k"), LogLevel::Info}},
      {E{E::Response{"1", "", 3, 404, ResponseSource::NoMatch}},
       std::pair{std::string("🎭 ← 404 (no match) 3ms  ← not in contract; add a fixture or re-scan"),
                 LogLevel::Warning}},
      {E{E::Response{"1", "", 1, 202, ResponseSource::AutoStub}},
       std::pair{std::string("🎭 ← 202 (auto-stub) 1ms"), LogLevel::Success}},
      {E{E::Response{"1", "", 1, 500, ResponseSource::AutoStub}},
       std::pair{std::string("🎭 ← 500 (auto-stub) 1ms"), LogLevel::Warning}},
      {E{E::Response{"1", "", 0, 200, ResponseSource::Fixture}},
       std::pair{std::string("🎭 ← 200 (fixture) 0ms"), LogLevel::Success}},
      {E{E::Info{"w", MockWarningLevel::Warn}}, std::pair{std::string("🎭 w"), LogLevel::Warning}},
      {E{E::Info{"e", MockWarningLevel::Error}}, std::pair{std::string("🎭 e"), LogLevel::Error}},
      {E{E::Info{"i", MockWarningLevel::Info}}, std::pair{std::string("🎭 i"), LogLevel::Info}},
      {E{E::Error{"x"}}, std::pair{std::string("🎭 ❌ x"), LogLevel::Error}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_mock_event(c.event), c.line);
  EXPECT_EQ(redact_query_values("/p?code=abc&sig=1&flag"), "/p?code&sig&flag");
  EXPECT_EQ(redact_query_values("/p?"), "/p");
  EXPECT_EQ(redact_query_values("/p"), "/p");
}

TEST(MockEvents, PumpCountsWhatItLostAndEndsOnStopped) {
  testing::UiLoop ui;
  testing::Console console;
  auto tx = open_mock_event_channel();
  auto rx = std::make_shared<MockEventReceiver>(tx.subscribe());
  for (int i = 0; i < 1500; ++i) tx.send(MockEvent{MockEvent::Info{std::to_string(i), MockWarningLevel::Info}});
  tx.send(MockEvent{MockEvent::Stopped{}});
  tx.send(MockEvent{MockEvent::Info{"after", MockWarningLevel::Info}});
  auto sink = console.sink();
  ui.run([rx, sink] { return pump_mock_events(std::move(*rx), sink); });
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(),
            (std::pair<std::string, LogLevel>{"🎭 … 478 mock event(s) dropped (UI behind)", LogLevel::Warning}));
  EXPECT_EQ(console.lines.size(), 1u + 1022u);
  EXPECT_EQ(console.lines.back().first, "🎭 1499");
}

TEST(MockEvents, PumpEndsWhenTheChannelCloses) {
  testing::UiLoop ui;
  testing::Console console;
  auto rx = std::make_shared<MockEventReceiver>(open_mock_event_channel().subscribe());
  auto sink = console.sink();
  ui.run([rx, sink] { return pump_mock_events(std::move(*rx), sink); });
  EXPECT_TRUE(console.lines.empty());
}

}  // namespace
}  // namespace corvane
