#include <gtest/gtest.h>

#include "screens/msg_compare/eventgrid_panel.h"
#include "screens/msg_compare/msg_text.h"
#include "screens/msg_compare/sb_compare_panel.h"
#include "core/json.h"
#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;

namespace {

constexpr const char* kSub = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr const char* kExpired = "AADSTS700082: The refresh token has expired due to inactivity.";

const Args kTopics = {"eventgrid", "topic", "list", "--subscription", kSub, "-o", "json"};
Args topic_subs(const std::string& rg, const std::string& name) {
  return {"eventgrid",
          "topic",
          "event-subscription",
          "list",
          "--subscription",
          kSub,
          "--resource-group",
          rg,
          "--topic-name",
          name,
          "-o",
          "json"};
}
const Args kSystemTopics = {"eventgrid", "system-topic", "list", "--subscription", kSub, "--resource-group",
                            "rg-link",   "-o",           "json"};
const Args kSystemSubs = {"eventgrid",
                          "system-topic",
                          "event-subscription",
                          "list",
                          "--subscription",
                          kSub,
                          "--resource-group",
                          "rg-link",
                          "--system-topic-name",
                          "st-storage",
                          "-o",
                          "json"};

WorkspaceLink make_link(std::string sub, std::string rg, std::optional<std::string> ns = std::nullopt) {
  WorkspaceLink l;
  l.subscription_id = std::move(sub);
  l.resource_group = std::move(rg);
  l.sb_namespace = std::move(ns);
  return l;
}

std::vector<std::string> texts(Mounted& m, std::string_view selector) {
  std::vector<std::string> out;
  for (auto& e : m.find_all(selector)) out.push_back(e.text());
  return out;
}

std::vector<std::string> class_attrs(Mounted& m, std::string_view selector) {
  std::vector<std::string> out;
  for (auto& e : m.find_all(selector)) out.push_back(e.class_attr());
  return out;
}

// A workspace, its private config.json and the fake az.
struct Panel {
  FakeAz az;
  TempDir ws;
  std::unique_ptr<Mounted> m;
  ~Panel() {
    if (m) drain_child_processes(*m);
  }
  std::string workspace() const { return ws.path().string(); }
  void link(const std::string& folder, WorkspaceLink l) {
    update_workspace_link(folder, [&](WorkspaceLink& w) { w = std::move(l); });
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done); }
};

// --- text helpers ------------------------------------------------------------------------

TEST(MsgText, CutsKeepWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::string fifty(50, 'x');
  for (const auto& c : std::vector<Case>{
           {fifty, 50, fifty},
           {fifty + "y", 50, fifty + "…"},
           {"", 50, ""},
           {std::string(49, 'x') + "é", 50, std::string(49, 'x') + "…"},  // é is two bytes: it does not fit
           {std::string(48, 'x') + "é", 50, std::string(48, 'x') + "é"},
           {std::string(48, 'x') + "€z", 50, std::string(48, 'x') + "…"},  // € is three bytes
           {std::string(59, 'x') + "😀", 60, std::string(59, 'x') + "…"},
       })
    EXPECT_EQ(cut_bytes_on_char(c.text, c.max), c.want) << c.text;
}

// --- Event Grid --------------------------------------------------------------------------

EventSubscriptionInfo sub(std::string name, std::vector<std::string> types = {},
                          std::vector<std::pair<std::string, std::string>> filters = {}, std::string endpoint = "") {
  EventSubscriptionInfo s;
  s.name = std::move(name);
  s.included_event_types = std::move(types);
  s.filters = std::move(filters);
  s.endpoint = std::move(endpoint);
  return s;
}

TEST(EventGridCompare, NamesInLeftThenRightOrderEachOnce) {
  EXPECT_EQ(eg_compare_names({sub("a"), sub("b"), sub("a")}, {sub("c"), sub("b"), sub("A")}),
            (std::vector<std::string>{"a", "b", "c", "A"}));
  EXPECT_TRUE(eg_compare_names({}, {}).empty());
}

TEST(EventGridCompare, OnlyTypesFiltersAndEndpointMakeADifference) {
  const auto base = sub("s", {"A", "B"}, {{"Subject begins with", "/x"}}, "https://h/e");
  auto other_state = base;
  other_state.provisioning_state = "Failed";
  other_state.endpoint_type = "WebHook";
  other_state.topic = "t2";
  struct Case {
    EventSubscriptionInfo right;
    bool differs;
  };
  for (const auto& c : std::vector<Case>{
           {base, false},
           {other_state, false},
           {sub("s", {"B", "A"}, {{"Subject begins with", "/x"}}, "https://h/e"), true},
           {sub("s", {"A", "B"}, {{"Subject begins with", "/y"}}, "https://h/e"), true},
           {sub("s", {"A", "B"}, {}, "https://h/e"), true},
           {sub("s", {"A", "B"}, {{"Subject begins with", "/x"}}, "https://H/e"), true},
       })
    EXPECT_EQ(eg_subscription_differs(&base, &c.right), c.differs) << c.right.name;
  EXPECT_TRUE(eg_subscription_differs(&base, nullptr));
  EXPECT_TRUE(eg_subscription_differs(nullptr, &base));
}

struct EventGrid : Panel {
  void answer_listings() {
    az.on_file(kTopics, "eg-compare-topics.json")
        .on_file(topic_subs("rg-a", "orders"), "eg-compare-subs-orders.json")
        .on_file(topic_subs("rg-b", "billing"), "eg-compare-subs-billing.json")
        .on_file(kSystemTopics, "eg-compare-system-topics.json")
        .on_file(kSystemSubs, "eg-compare-subs-system.json");
  }
  Mounted& mount() {
    m = Mounted::mount(EventGridPanel, EventGridPanelProps{workspace()});
    m->settle();
    return *m;
  }
  bool loaded() {
    return wait([&] { return m->find(".btn-small") && m->get(".btn-small").text() == "↻ Refresh"; });
  }
};

TEST(EventGridPanelView, WithoutACompleteLinkOnlyTheHintShowsAndNothingIsAsked) {
  for (const WorkspaceLink& link : {make_link("", ""), make_link(kSub, ""), make_link("", "rg-link")}) {
    EventGrid t;
    if (!link.subscription_id.empty() || !link.resource_group.empty()) t.link(t.workspace(), link);
    t.answer_listings();
    auto& m = t.mount();
    EXPECT_EQ(m.get(".eg-hint").text(), "Configure Subscription ID and Resource Group in Local Settings tab first.");
    m.get(".btn-small").click();
    EXPECT_TRUE(t.az.calls().empty());
    EXPECT_FALSE(m.find(".eg-section-label"));
    EXPECT_FALSE(m.find(".eg-empty"));
  }
}

TEST(EventGridPanelView, ListsTopicsComparesTwoAndFiltersTheListing) {
  EventGrid t;
  t.link(t.workspace(), make_link(kSub, "rg-link"));
  t.answer_listings();
  auto& m = t.mount();
  ASSERT_TRUE(t.loaded()) << m.html();
  EXPECT_FALSE(m.find(".eg-hint"));
  EXPECT_EQ(texts(m, ".eg-section-label"), (std::vector<std::string>{"Topics (2)", "System Topics (1)"}));
  EXPECT_EQ(texts(m, ".eg-topic-name"), (std::vector<std::string>{"📂 orders EventGridSchema · westeurope",
                                                                  "📂 billing CloudEventSchemaV1_0 · northeurope",
                                                                  "📂 st-storage (Microsoft.Storage.StorageAccounts)"}));
  EXPECT_EQ(texts(m, ".eg-topic-block .eg-topic-rg"), (std::vector<std::string>{"rg-a", "rg-b"}));
  EXPECT_EQ(m.find_all(".eg-table tbody tr").size(), 5u);
  // A filter pair per line, "—" for none; a long endpoint is cut at 60 bytes.
  EXPECT_EQ(*m.find_all(".eg-filters")[1].attr("title"), "Subject begins with: /orders/");
  EXPECT_EQ(*m.find_all(".eg-filters")[0].attr("title"), "—");
  EXPECT_EQ(m.find_all(".eg-table .eg-endpoint")[0].text(),
            "https://hooks.example.net/api/orders/created/handler/v1/with…");
  EXPECT_EQ(texts(m, ".eg-state-ok"), (std::vector<std::string>{"Succeeded", "Succeeded", "Succeeded", "Succeeded"}));
  EXPECT_EQ(texts(m, ".eg-state-warn"), (std::vector<std::string>{"Creating"}));

  // Both pickers start on their first option; the grid shows once two topics are picked.
  ASSERT_EQ(m.find_all(".eg-select").size(), 2u);
  EXPECT_FALSE(m.find(".eg-compare-grid"));
  m.find_all(".eg-select")[0].fire("change", ui::Event{.type = "change", .value = "0"});
  m.find_all(".eg-select")[1].fire("change", ui::Event{.type = "change", .value = "0"});
  EXPECT_FALSE(m.find(".eg-compare-grid"));  // the same topic on both sides
  m.find_all(".eg-select")[1].fire("change", ui::Event{.type = "change", .value = "1"});
  ASSERT_TRUE(m.find(".eg-compare-grid"));
  EXPECT_EQ(texts(m, ".eg-compare-name"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(class_attrs(m, ".eg-compare-name"),
            (std::vector<std::string>{"eg-compare-row eg-compare-diff eg-compare-name",
                                      "eg-compare-row eg-compare-diff eg-compare-name",
                                      "eg-compare-row eg-compare-diff eg-compare-name"}));
  EXPECT_EQ(texts(m, ".eg-compare-missing").size(), 2u);
  EXPECT_EQ(m.get(".eg-compare-left").text(), "📂 ordersrg-a");

  // The endpoint opens the overlay; a click in its box keeps it, Escape closes it.
  m.find_all(".eg-compare-cell .eg-endpoint")[0].click();
  EXPECT_EQ(m.get(".env-detail-header").text(), "a");
  EXPECT_EQ(m.get(".env-detail-value").text(),
            "https://hooks.example.net/api/orders/created/handler/v1/with/a/long/path");
  m.get(".env-detail-box").click();
  EXPECT_TRUE(m.find(".env-detail-overlay"));
  m.get(".env-detail-overlay").fire("keydown", ui::Event{.type = "keydown", .key = "a"});
  EXPECT_TRUE(m.find(".env-detail-overlay"));
  m.get(".env-detail-overlay").fire("keydown", ui::Event{.type = "keydown", .key = "Escape"});
  EXPECT_FALSE(m.find(".env-detail-overlay"));

  // "ORD" keeps orders and the rows that match it; counts, system topics and grid stay.
  m.get(".eg-filter").input("ORD");
  EXPECT_EQ(texts(m, ".eg-topic-name"), (std::vector<std::string>{"📂 orders EventGridSchema · westeurope",
                                                                  "📂 st-storage (Microsoft.Storage.StorageAccounts)"}));
  // Row b matches on its event types.
  const auto rows = texts(m, ".eg-table tbody tr");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with("aOrders.Created")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("bOrders.Created, Orders.Cancelled")) << rows[1];
  EXPECT_EQ(texts(m, ".eg-section-label"), (std::vector<std::string>{"Topics (2)", "System Topics (1)"}));
  EXPECT_EQ(texts(m, ".eg-compare-name").size(), 3u);

  // A reload keeps the listing on screen and the button disabled meanwhile.
  m.get(".btn-small").click();
  EXPECT_EQ(m.get(".btn-small").text(), "↻ Loading…");
  EXPECT_TRUE(m.find(".eg-section-label"));
  EXPECT_FALSE(m.find(".eg-empty"));
  ASSERT_TRUE(t.loaded());
  EXPECT_EQ(t.az.calls().size(), 10u);
}

TEST(EventGridPanelView, ATopicListingThatFailsIsAnErrorNotAnEmptySection) {
  struct Case {
    std::string err;
    std::string shown;
  };
  for (const auto& c : std::vector<Case>{
           {kExpired, "Azure session expired — click ⟳ in the header to re-authenticate, then ↻ Refresh."},
           {"ERROR: Please run 'az login' to setup account.",
            "Not signed in to Azure — click Sign in in the header, then ↻ Refresh."},
           {"ERROR: (AuthorizationFailed) The client has no authorization to perform action "
            "'Microsoft.EventGrid/topics/read'.",
            "ERROR: (AuthorizationFailed) The client has no authorization to perform action "
            "'Microsoft.EventGrid/topics/read'."},
       }) {
    EventGrid t;
    t.link(t.workspace(), make_link(kSub, "rg-link"));
    t.az.on(kTopics, "", 1, c.err);
    auto& m = t.mount();
    ASSERT_TRUE(t.wait([&] { return m.find(".settings-status.error").has_value(); })) << m.html();
    EXPECT_EQ(m.get(".settings-status.error").text(), c.shown);
    EXPECT_FALSE(m.find(".eg-section-label"));
    EXPECT_FALSE(m.find(".eg-empty"));
  }
}

TEST(EventGridPanelView, LaterListingsThatFailLeaveTheirPartEmpty) {
  EventGrid t;
  t.link(t.workspace(), make_link(kSub, "rg-link"));
  t.az.on_file(kTopics, "eg-compare-topics.json").on_prefix({"eventgrid"}, "", 1, "ERROR: (ResourceNotFound) gone");
  auto& m = t.mount();
  ASSERT_TRUE(t.loaded());
  EXPECT_FALSE(m.find(".settings-status.error"));
  EXPECT_EQ(texts(m, ".eg-empty"), (std::vector<std::string>{"No event subscriptions", "No event subscriptions",
                                                             "No system topics in this resource group"}));
}

// --- Service Bus -------------------------------------------------------------------------

Args sb_queues(const std::string& rg, const std::string& ns) {
  return {"servicebus", "queue", "list", "--subscription", kSub, "--resource-group", rg, "--namespace-name", ns};
}

TEST(SbCompareEnvs, EveryLinkedNamespaceOnceSortedByLabel) {
  FakeAz az;
  update_workspace_link("/w/one",
                        [](WorkspaceLink& l) { l = make_link(kSub, "rg-b", "ns-prod.servicebus.windows.net"); });
  update_workspace_link("/w/two", [](WorkspaceLink& l) { l = make_link(kSub, "rg-b", "ns-prod"); });
  update_workspace_link("/w/three", [](WorkspaceLink& l) { l = make_link(kSub, "rg-a", "ns-dev"); });
  update_workspace_link("/w/four", [](WorkspaceLink& l) { l = make_link(kSub, "Rg-z", ""); });
  update_workspace_link("/w/five", [](WorkspaceLink& l) { l = make_link(kSub, "rg-c"); });
  EXPECT_EQ(list_sb_compare_envs(), (std::vector<SbCompareEnv>{{"Rg-z / ", kSub, "Rg-z", ""},
                                                               {"rg-a / ns-dev", kSub, "rg-a", "ns-dev"},
                                                               {"rg-b / ns-prod", kSub, "rg-b", "ns-prod"}}));
}

TEST(SbCompareRules, VisibilityAndMarks) {
  SbQueueInfo q{.name = "q"};
  SbQueueInfo other = q;
  other.lockDuration = "PT5M";
  SbQueueInfo counts = q;
  counts.msgCount = 9;
  counts.dlq = 2;
  struct Case {
    const char* what;
    SbRowFacts f;
    bool visible_diff_only;
    bool marked;
  };
  for (const auto& c : std::vector<Case>{
           {"local only, nothing loaded", {.in_local = true}, false, false},
           {"left only loaded, unreferenced queue", {.left_loaded = true, .left = &q}, true, true},
           {"left only loaded, referenced queue it lacks", {.left_loaded = true, .in_local = true}, true, true},
           {"left only loaded, both", {.left_loaded = true, .left = &q, .in_local = true}, false, false},
           {"right only loaded, referenced", {.right_loaded = true, .right = &q, .in_local = true}, false, false},
           {"right only loaded, unreferenced", {.right_loaded = true, .right = &q}, true, true},
           {"both, only right", {true, true, nullptr, &q, false}, true, true},
           {"both, only the project", {true, true, nullptr, nullptr, true}, false, true},
           {"both, equal, unreferenced", {true, true, &q, &q, false}, false, true},
           {"both, equal, referenced", {true, true, &q, &q, true}, false, false},
           {"both, counts differ", {true, true, &q, &counts, true}, false, false},
           {"both, settings differ", {true, true, &q, &other, true}, true, true},
       }) {
    EXPECT_EQ(sb_row_visible("q", c.f, "", true), c.visible_diff_only) << c.what;
    EXPECT_TRUE(sb_row_visible("q", c.f, "", false)) << c.what;
    EXPECT_EQ(sb_row_marked(c.f), c.marked) << c.what;
  }
  EXPECT_TRUE(sb_row_visible("orders-in", {}, "ORD", false));
  EXPECT_FALSE(sb_row_visible("orders-in", {}, " ord", false));
  EXPECT_TRUE(sb_row_visible("big orders", {}, " ord", false));
}

TEST(SbCompareRules, DifferingPropertiesInTheirFixedOrder) {
  SbQueueInfo a{.name = "q", .status = "Active", .lockDuration = "PT1M"};
  SbQueueInfo b = a;
  b.status = "Disabled";
  b.lockDuration = "PT5M";
  b.msgCount = 4;
  using Row = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(sb_differing_properties(a, b),
            (std::vector<Row>{{"lockDuration", "PT1M", "PT5M"}, {"status", "Active", "Disabled"}}));
  b = a;
  b.requiresSession = true;
  b.maxDelivery = 3;
  b.maxSize = 5;
  b.defaultTtl = "P1D";
  b.autoDelete = "P2D";
  EXPECT_EQ(sb_differing_properties(a, b), (std::vector<Row>{{"maxDelivery", "10", "3"},
                                                             {"requiresSession", "false", "true"},
                                                             {"maxSize (MB)", "0", "5"},
                                                             {"defaultTTL", "", "P1D"},
                                                             {"autoDelete", "", "P2D"}}));
  EXPECT_TRUE(sb_queue_settings_differ(a, b));
  b = a;
  b.dlq = 7;
  EXPECT_FALSE(sb_queue_settings_differ(a, b));
}

struct ServiceBus : Panel {
  ServiceBus() {
    link("/w/dev", make_link(kSub, "rg-dev", "ns-dev"));
    link("/w/prod", make_link(kSub, "rg-prod", "ns-prod.servicebus.windows.net"));
    write_file(ws.path() / "logic_apps" / "send" / "workflow.json",
               R"({"definition":{"actions":{"Send":{"type":"ServiceProvider","inputs":{"parameters":{"entityName":"q1"},
               "serviceProviderConfiguration":{"operationId":"sendMessage","serviceProviderId":"/serviceProviders/serviceBus"}}}}}})");
    write_file(
        ws.path() / "logic_apps" / "read" / "workflow.json",
        R"({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"parameters":{"queueName":"q-local"},
               "serviceProviderConfiguration":{"operationId":"receiveQueueMessages","serviceProviderId":"/serviceProviders/serviceBus"}}}}}})");
  }
  Mounted& mount() {
    m = Mounted::mount(SbComparePanel, SbComparePanelProps{workspace()});
    m->settle();
    return *m;
  }
  void pick(std::size_t side, const std::string& value) {
    m->find_all(".eg-select")[side].fire("change", ui::Event{.type = "change", .value = value});
  }
  bool idle() {
    return wait([&] { return !m->find(".eg-loading"); });
  }
};

TEST(SbComparePanelView, BeforeAnySideTheProjectsQueuesShowAlone) {
  ServiceBus t;
  auto& m = t.mount();
  EXPECT_EQ(texts(m, ".eg-select option"),
            (std::vector<std::string>{"— select environment —", "rg-dev / ns-dev", "rg-prod / ns-prod",
                                      "— select environment —", "rg-dev / ns-dev", "rg-prod / ns-prod"}));
  EXPECT_EQ(texts(m, "th"), (std::vector<std::string>{"Queue", "Local"}));
  EXPECT_EQ(texts(m, "tbody tr"), (std::vector<std::string>{"q-local✓", "q1✓"}));
  EXPECT_EQ(class_attrs(m, "tbody tr"), (std::vector<std::string>{"env-compare-row", "env-compare-row"}));
  m.get(".env-diff-toggle input").fire("change");
  EXPECT_EQ(m.get(".env-compare-empty").text(), "Select two environments above to compare Service Bus queues.");
  EXPECT_TRUE(t.az.calls().empty());
}

TEST(SbComparePanelView, TwoNamespacesBesideTheProject) {
  ServiceBus t;
  t.az.add_rule(
      Json{{"prefix", sb_queues("rg-dev", "ns-dev")}, {"stdout_file", fixture("azcli/sb-compare-dev.json").string()}});
  t.az.add_rule(Json{{"prefix", sb_queues("rg-prod", "ns-prod")},
                     {"stdout_file", fixture("azcli/sb-compare-prod.json").string()}});
  auto& m = t.mount();
  t.pick(0, "0");
  t.pick(1, "1");
  ASSERT_TRUE(t.idle());
  ASSERT_TRUE(t.wait([&] { return m.find_all("th").size() == 4; })) << m.html();
  EXPECT_EQ(texts(m, "th"), (std::vector<std::string>{"Queue", "Local", "rg-dev / ns-dev", "rg-prod / ns-prod"}));
  EXPECT_EQ(texts(m, "tbody .env-col-key"),
            (std::vector<std::string>{"q-local", "q1", "q2", "  └ lockDuration", "  └ status", "q3"}));
  EXPECT_EQ(class_attrs(m, "tbody tr"),
            (std::vector<std::string>{"env-compare-row has-diff", "env-compare-row", "env-compare-row has-diff",
                                      "env-compare-row sb-prop-row", "env-compare-row sb-prop-row",
                                      "env-compare-row has-diff"}));
  EXPECT_EQ(texts(m, ".sb-prop-row .env-val-differs"),
            (std::vector<std::string>{"PT1M", "PT5M", "Active", "Disabled"}));
  // q2 asks for sessions and has dead letters on the left; q1 has active messages.
  EXPECT_EQ(texts(m, ".env-val-local"), (std::vector<std::string>{"✓", "✓", "✓", "✓", "✓ 🔒", "✓ 🔒", "✓"}));
  EXPECT_EQ(texts(m, ".sb-msg-badge"), (std::vector<std::string>{"📨3", "📨40", "💀2"}));
  EXPECT_EQ(*m.get(".sb-dlq").attr("title"), "active: 0, DLQ: 2");

  // Differences only drops the queue only the project uses and the queue equal on both.
  m.get(".env-diff-toggle input").fire("change");
  EXPECT_EQ(texts(m, "tbody .env-col-key"), (std::vector<std::string>{"q2", "  └ lockDuration", "  └ status", "q3"}));
  m.get(".env-filter-input").input("Q3");
  EXPECT_EQ(texts(m, "tbody .env-col-key"), (std::vector<std::string>{"q3"}));
  m.get(".env-filter-input").input("zzz");
  EXPECT_EQ(m.get(".env-compare-empty").text(), "No differences found — all queues match.");

  // Back to the placeholder: the side's column goes.
  m.get(".env-filter-input").input("");
  t.pick(1, "");
  EXPECT_EQ(texts(m, "th"), (std::vector<std::string>{"Queue", "Local", "rg-dev / ns-dev"}));
}

TEST(SbComparePanelView, AFailedSideSaysWhyAndTheOtherKeepsItsColumn) {
  ServiceBus t;
  t.az.on_prefix(sb_queues("rg-dev", "ns-dev"), "", 1, kExpired);
  t.az.on_prefix(sb_queues("rg-prod", "ns-prod"), "", 1, "ERROR: namespace \"ns-prod\" not\nfound");
  t.az.add_rule(Json{{"prefix", {"servicebus"}}, {"stdout", "[]"}});
  auto& m = t.mount();
  t.pick(0, "0");
  t.pick(1, "1");
  ASSERT_TRUE(t.idle());
  ASSERT_TRUE(t.wait([&] { return m.find_all(".az-error").size() == 2; })) << m.html();
  EXPECT_EQ(
      texts(m, ".az-error"),
      (std::vector<std::string>{"Left: NotLoggedIn", R"(Right: Other("ERROR: namespace \"ns-prod\" not\nfound"))"}));
  EXPECT_EQ(texts(m, "th"), (std::vector<std::string>{"Queue", "Local"}));
}

TEST(SbComparePanelView, AnAnswerForASelectionThatChangedIsDropped) {
  ServiceBus t;
  // The dev listing is slow and its answer would add "slow-q"; prod answers at once.
  t.az.add_rule(Json{{"prefix", sb_queues("rg-dev", "ns-dev")}, {"stdout", R"([{"name":"slow-q"}])"}, {"sleep", 1.5}});
  t.az.add_rule(Json{{"prefix", sb_queues("rg-prod", "ns-prod")},
                     {"stdout_file", fixture("azcli/sb-compare-prod.json").string()}});
  auto& m = t.mount();
  t.pick(0, "0");
  t.pick(0, "1");
  ASSERT_TRUE(t.wait([&] { return m.find_all("th").size() == 3; })) << m.html();
  // Wait for the slow answer to have gone out, then let the panel take it in.
  ASSERT_TRUE(t.wait([&] {
    return std::filesystem::exists(t.az.dir / "answered.jsonl") &&
           read_file(t.az.dir / "answered.jsonl").find("rg-dev") != std::string::npos;
  }));
  drain_child_processes(m);
  EXPECT_EQ(texts(m, "th"), (std::vector<std::string>{"Queue", "Local", "rg-prod / ns-prod"}));
  EXPECT_EQ(texts(m, "tbody .env-col-key"), (std::vector<std::string>{"q-local", "q1", "q2", "q3"}));
}

}  // namespace
