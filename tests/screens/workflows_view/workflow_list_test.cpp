// The workflow list: trigger kinds, counts and filter buttons, visible rows and their
// order, the title, the marks of a row, the ▶ button and the arrow keys.
#include <gtest/gtest.h>

#include <memory>

#include "screens/workflows_view/workflow_list.h"
#include "support/test_support.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

using ui::testing::Mounted;

// The defaults give a healthy, enabled HTTP workflow, so a test spells out only what differs. The
// trigger name is fixed to "manual", which the run request checked below repeats.
WorkflowItem wf(std::string name, std::string type = "Request", bool healthy = true, bool disabled = false,
                std::optional<std::string> provider = std::nullopt) {
  WorkflowItem w;
  w.name = std::move(name);
  w.trigger_name = "manual";
  w.trigger_type = std::move(type);
  w.service_provider_id = std::move(provider);
  w.healthy = healthy;
  w.disabled = disabled;
  return w;
}

// The name becomes part of the generated test's name, so it must be unique within the table and
// use only letters, digits and underscores.
struct KindCase {
  const char* name;
  const char* type;
  std::optional<std::string> provider;
  TriggerKind kind;
};

class TriggerKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(TriggerKinds, Kind) { EXPECT_EQ(trigger_kind(GetParam().type, GetParam().provider), GetParam().kind); }

// The cases pin three rules. Case doesn't matter, as SCHEDULE and COSMOSDB show. A ServiceProvider
// trigger takes its kind from the provider id, whatever the path before it, so "/x/eventGrid"
// works too. A longer type name isn't matched by its beginning: ApiConnectionWebhook stays Unknown
// although ApiConnection is known.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerKinds,
    ::testing::Values(KindCase{"recurrence", "Recurrence", {}, TriggerKind::Recurrence},
                      KindCase{"schedule_upper", "SCHEDULE", {}, TriggerKind::Recurrence},
                      KindCase{"request", "Request", {}, TriggerKind::Http},
                      KindCase{"http", "Http", {}, TriggerKind::Http},
                      KindCase{"sb_trigger", "ServiceBusTrigger", {}, TriggerKind::ServiceBus},
                      KindCase{"blob", "Blob", {}, TriggerKind::BlobStorage},
                      KindCase{"api_connection", "ApiConnection", {}, TriggerKind::ApiConnection},
                      KindCase{"api_connection_webhook", "ApiConnectionWebhook", {}, TriggerKind::Unknown},
                      KindCase{"default_unknown", "Unknown", {}, TriggerKind::Unknown},
                      KindCase{"sp_servicebus", "ServiceProvider", "/serviceProviders/serviceBus",
                               TriggerKind::ServiceBus},
                      KindCase{"sp_blob", "ServiceProvider", "/serviceProviders/AzureBlob", TriggerKind::BlobStorage},
                      KindCase{"sp_sql", "ServiceProvider", "/serviceProviders/sql", TriggerKind::Sql},
                      KindCase{"sp_cosmos", "ServiceProvider", "/serviceProviders/COSMOSDB", TriggerKind::CosmosDb},
                      KindCase{"sp_eventgrid", "ServiceProvider", "/x/eventGrid", TriggerKind::EventGrid},
                      KindCase{"sp_sftp", "ServiceProvider", "/serviceProviders/Sftp", TriggerKind::Sftp},
                      KindCase{"sp_other", "ServiceProvider", "/serviceProviders/other", TriggerKind::Unknown},
                      KindCase{"sp_none", "ServiceProvider", {}, TriggerKind::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

// One workflow for each case the list treats differently: plain HTTP, recurrence, unhealthy,
// disabled and service provider. The capital B in "Billing" makes a case-sensitive sort show up,
// since it would put that name first.
WorkflowListProps five() {
  WorkflowListProps p;
  p.workflows = {wf("orders"), wf("Billing", "Recurrence"), wf("check-stock", "Request", false),
                 wf("archive", "Request", true, true),
                 wf("tallmark-sync", "ServiceProvider", true, false, "/serviceProviders/serviceBus")};
  return p;
}

TEST(WorkflowListLogic, SearchIsOrOverTermsAndTheFilterNarrows) {
  auto p = five();
  using V = std::vector<std::string>;
  // A search of spaces only has no terms and hides nothing. The order ignores case, so "archive"
  // comes before "Billing".
  EXPECT_EQ(visible_workflow_names(p, "   ", WorkflowFilter::all()),
            (V{"archive", "Billing", "check-stock", "orders", "tallmark-sync"}));
  // The space separates alternatives: "CHECK" finds check-stock and "tallmark" finds
  // tallmark-sync, and a row needs only one of them. Case is ignored here as well.
  EXPECT_EQ(visible_workflow_names(p, "CHECK tallmark", WorkflowFilter::all()), (V{"check-stock", "tallmark-sync"}));
  // check-stock is also a Request workflow but is missing here: an unhealthy workflow belongs to
  // the unhealthy filter and not to its trigger kind. The disabled archive still counts as HTTP.
  EXPECT_EQ(visible_workflow_names(p, "", WorkflowFilter::of_kind(TriggerKind::Http)), (V{"archive", "orders"}));
  EXPECT_EQ(visible_workflow_names(p, "", WorkflowFilter::unhealthy()), (V{"check-stock"}));
  // Search and filter must both match. check-stock passes the filter but doesn't contain "zzz", so
  // nothing is left.
  EXPECT_EQ(visible_workflow_names(p, "zzz", WorkflowFilter::unhealthy()), V{});
}

TEST(WorkflowListLogic, RunningFirstThenLastTriggeredThenName) {
  WorkflowListProps p;
  p.workflows = {wf("Beta"), wf("alpha"), wf("gamma"), wf("delta")};
  using V = std::vector<std::string>;
  EXPECT_EQ(visible_workflow_names(p, "", WorkflowFilter::all()), (V{"alpha", "Beta", "delta", "gamma"}));
  // A workflow that was triggered comes before those that never were, so Beta moves from second
  // place to first and the rest keep their name order.
  p.last_triggered = {{"Beta", 100}};
  EXPECT_EQ(visible_workflow_names(p, "", WorkflowFilter::all()), (V{"Beta", "alpha", "delta", "gamma"}));
  p.running = {"gamma", "delta"};
  // Running outranks the trigger time: delta (9) and gamma (5) come before Beta although Beta has
  // 100. Within the running ones the later time wins, so delta is first. alpha has neither and
  // ends last.
  p.last_triggered = {{"Beta", 100}, {"gamma", 5}, {"delta", 9}};
  EXPECT_EQ(visible_workflow_names(p, "", WorkflowFilter::all()), (V{"delta", "gamma", "Beta", "alpha"}));
}

// The keys wrap at both ends, so down from "c" gives "a" and up from "a" gives "c". Without a
// selection, down starts at the first name and up at the last.
TEST(WorkflowListLogic, ArrowKeys) {
  const std::vector<std::string> v = {"a", "b", "c"};
  EXPECT_EQ(arrow_key_target("ArrowDown", v, std::nullopt), "a");
  EXPECT_EQ(arrow_key_target("ArrowUp", v, std::nullopt), "c");
  EXPECT_EQ(arrow_key_target("ArrowDown", v, "c"), "a");
  EXPECT_EQ(arrow_key_target("ArrowUp", v, "a"), "c");
  EXPECT_EQ(arrow_key_target("ArrowDown", v, "b"), "c");
  // A selected workflow that the current filter hides isn't among the names, and down then acts as
  // if nothing were selected.
  EXPECT_EQ(arrow_key_target("ArrowDown", v, "hidden"), "a");
  EXPECT_EQ(arrow_key_target("ArrowDown", {"x"}, "x"), "x");
  EXPECT_EQ(arrow_key_target("Enter", v, "a"), std::nullopt);
  // With no rows there is no target, so the empty list has to be handled before any wrapping.
  EXPECT_EQ(arrow_key_target("ArrowDown", {}, std::nullopt), std::nullopt);
}

// Collects what the list reports to its owner. Selections and runs are kept apart, so a test can
// show that a click caused one and not the other.
struct Recorder {
  std::vector<std::string> selected;
  std::vector<WorkflowRunRequest> runs;
};

// The callbacks share ownership of the recorder, so it lives as long as the mounted list may call
// them. Callbacks already set in the props are replaced.
std::unique_ptr<Mounted> mount(WorkflowListProps p, std::shared_ptr<Recorder> r) {
  p.on_select = [r](std::string n) { r->selected.push_back(std::move(n)); };
  p.on_run = [r](WorkflowRunRequest q) { r->runs.push_back(std::move(q)); };
  return Mounted::mount(WorkflowList, std::move(p));
}

// Searches the tree anew on each call, so it can be used again after a click or an input has
// changed the rows.
std::vector<std::string> texts(Mounted& m, const char* sel) {
  std::vector<std::string> out;
  for (auto& e : m.find_all(sel)) out.push_back(e.text());
  return out;
}

// Health is judged before the disabled mark: the fifth case is both and gets the unhealthy text.
// The error itself is shown only when it mentions "definition" in either case, and then without
// the surrounding white space. "bad endpoint" lacks the word and gets the general text about the
// connection.
TEST(RunRefusal, TheTitleNamesADefinitionErrorAndKeepsTheConnectionTextOtherwise) {
  struct Case {
    bool healthy, disabled;
    std::optional<std::string> error;
    std::optional<std::string> refusal;
  } cases[] = {
      {true, false, std::nullopt, std::nullopt},
      {true, true, std::nullopt, "Workflow is disabled"},
      {false, false, std::nullopt, "Unhealthy — connection reference broken"},
      {false, false, "bad endpoint", "Unhealthy — connection reference broken"},
      {false, true, "The workflow definition is not valid.", "Unhealthy — The workflow definition is not valid."},
      {false, false, "  Workflow DEFINITION parse failed \n", "Unhealthy — Workflow DEFINITION parse failed"},
  };
  for (const auto& c : cases) {
    WorkflowItem w;
    w.name = "wf";
    w.healthy = c.healthy;
    w.disabled = c.disabled;
    w.error = c.error;
    // Adds the case's error text to a failure, since the loop would otherwise not tell which row
    // went wrong.
    EXPECT_EQ(run_refusal(w), c.refusal) << c.error.value_or("<none>");
  }
}

TEST(WorkflowListView, NoWorkflows) {
  auto m = mount({}, std::make_shared<Recorder>());
  EXPECT_EQ(m->get("#wf-title-row h2").text(), "Workflows (0)");
  // Kinds without a workflow get no button. Only "·", which stands for all, remains, with a count
  // of zero.
  EXPECT_EQ(texts(*m, ".wf-filter-group button"), (std::vector<std::string>{"·"}));
  EXPECT_NE(m->html().find("All (0)"), std::string::npos);
  // The two sentences meet without a space because the line break between them is an element and
  // adds nothing to the text. The next check makes sure that it is there.
  EXPECT_EQ(m->get("#workflow-list .empty-state").text(), "No workflows found.Is func start running?");
  EXPECT_EQ(m->find_all("#workflow-list .empty-state br").size(), 1u);
}

TEST(WorkflowListView, HeaderButtonsRowsAndTitles) {
  auto r = std::make_shared<Recorder>();
  auto m = mount(five(), r);
  EXPECT_EQ(m->get("#wf-title-row h2").text(), "Workflows (5)");
  // Recurrence, HTTP (orders and the disabled archive; not the unhealthy one), Service Bus, 🔴, ·.
  EXPECT_EQ(texts(*m, ".wf-filter-group button"), (std::vector<std::string>{"⏱", "🌐", "📨", "🔴", "·"}));
  const std::string html = m->html();
  // The tips add up to the total: 1 + 2 + 1 + 1 = 5. The unhealthy workflow is counted in its own
  // group and not under HTTP, so none is counted twice.
  for (const char* tip :
       {"Recurrence (1)", "HTTP / Request (2)", "Service Bus (1)", "Unhealthy / broken (1)", "All (5)"})
    EXPECT_NE(html.find(tip), std::string::npos) << tip;
  EXPECT_EQ(m->get("#workflows").attr("tabindex"), "0");
  EXPECT_EQ(m->get("#wf-filter").attr("placeholder"), "Filter… (space = or, e.g. check tallmark)");

  auto buttons = m->find_all(".workflow-item button.btn-run");
  // Stops the test here if a row is missing, as the checks below index into this list.
  ASSERT_EQ(buttons.size(), 5u);
  // Rows by name: archive, Billing, check-stock, orders, tallmark-sync.
  EXPECT_EQ(buttons[0].attr("title"), "Workflow is disabled");
  EXPECT_TRUE(buttons[0].attr("disabled"));
  // The button carries the same refusal text that run_refusal gives, and it is disabled whenever
  // there is such a text.
  EXPECT_EQ(buttons[2].attr("title"), "Unhealthy — connection reference broken");
  EXPECT_TRUE(buttons[2].attr("disabled"));
  EXPECT_EQ(buttons[3].attr("title"), "Run workflow");
  EXPECT_FALSE(buttons[3].attr("disabled"));
  EXPECT_EQ(m->find_all(".workflow-name.disabled").size(), 1u);
  EXPECT_EQ(m->find_all(".wf-dot.unhealthy").size(), 1u);

  // ▶ reports the run and not a selection.
  buttons[3].click();
  ASSERT_EQ(r->runs.size(), 1u);
  // Name, trigger name and trigger type, as wf() set them for "orders".
  EXPECT_EQ(r->runs[0], (WorkflowRunRequest{"orders", "manual", "Request"}));
  EXPECT_TRUE(r->selected.empty());
  // Here the row itself is clicked, and index 1 is Billing in name order. The ▶ button sits inside
  // such a row, so its click has to be kept from selecting the row too.
  m->find_all(".workflow-item")[1].click();
  EXPECT_EQ(r->selected, (std::vector<std::string>{"Billing"}));
}

TEST(WorkflowListView, FilterButtonsSearchAndKeys) {
  auto r = std::make_shared<Recorder>();
  auto m = mount(five(), r);
  auto buttons = m->find_all(".wf-filter-group button");
  buttons[3].click();  // 🔴
  // The title shows visible and total counts while the list is narrowed, and only the total when
  // all are visible.
  EXPECT_EQ(m->get("#wf-title-row h2").text(), "Workflows (1/5)");
  EXPECT_EQ(texts(*m, ".workflow-name"), (std::vector<std::string>{"check-stock"}));
  // The buttons are looked up again here, after the click has changed which one is active.
  EXPECT_TRUE(m->find_all(".wf-filter-group button")[3].has_class("active"));
  m->find_all(".wf-filter-group button")[1].click();  // 🌐
  EXPECT_EQ(texts(*m, ".workflow-name"), (std::vector<std::string>{"archive", "orders"}));
  // Applies on top of the HTTP filter chosen above: of archive and orders only the second contains
  // "ord". The upper case letters match as well.
  m->get("#wf-filter").input("ORD");
  EXPECT_EQ(texts(*m, ".workflow-name"), (std::vector<std::string>{"orders"}));
  EXPECT_EQ(m->get("#wf-title-row h2").text(), "Workflows (1/5)");
  m->get("#wf-filter").input("nothing");
  EXPECT_EQ(m->get("#workflow-list .empty-state").text(), "No match");
  // The search box last received "nothing", which matches no row. The full count after this click
  // shows that "·" lifts the search along with the filter.
  m->find_all(".wf-filter-group button").back().click();  // ·
  EXPECT_EQ(m->get("#wf-title-row h2").text(), "Workflows (5)");
  m->get("#wf-filter").input("");

  ui::Event down;
  down.key = "ArrowDown";
  // Fired on the search field while the handler belongs to the panel around it, so the arrows work
  // while the user is typing. Nothing is selected yet, so down picks the first row.
  m->get("#wf-filter").fire("keydown", down);  // reaches the panel's handler
  EXPECT_EQ(r->selected, (std::vector<std::string>{"archive"}));
  ui::Event other;
  other.key = "a";
  // A letter typed in the panel must not move the selection, so the count stays at one.
  m->get("#workflows").fire("keydown", other);
  EXPECT_EQ(r->selected.size(), 1u);
}

// Each mark comes from its own set in the props, keyed by workflow name, and the data is chosen so
// that the counts differ from a simple one-to-one mapping.
TEST(WorkflowListView, RowMarks) {
  WorkflowListProps p;
  p.workflows = {wf("a"), wf("b"), wf("c")};
  p.selected = "b";
  p.running = {"a"};
  p.with_runs = {"a", "b"};
  p.uses_sql = {"b"};
  p.msi_trigger = {"c"};
  // The same connector twice gives two icons, so repeats aren't merged. The empty list for "b"
  // gives no icon group at all, just like the missing entry for "c".
  p.connectors = {{"a", {WorkflowConnector::Sql, WorkflowConnector::Sql}}, {"b", {}}};
  auto m = mount(p, std::make_shared<Recorder>());
  auto rows = m->find_all(".workflow-item");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(m->get(".workflow-item.selected .workflow-name").text(), "b");
  EXPECT_EQ(m->find_all(".wf-spinner").size(), 1u);
  EXPECT_EQ(m->get(".wf-spinner").attr("title"), "Running…");
  // Two workflows have runs but only one dot is expected: "a" is running, and its spinner takes
  // the place of the dot.
  EXPECT_EQ(m->find_all(".wf-trace-dot").size(), 1u);
  EXPECT_EQ(m->get(".wf-trace-dot").attr("title"), "Has run history — click to view");
  EXPECT_EQ(m->find_all(".wf-connectors").size(), 1u);
  EXPECT_EQ(m->find_all(".wf-connectors .wf-conn-icon").size(), 2u);
  EXPECT_EQ(m->get(".wf-sql-icon").attr("title"), "Uses SQL connection");
  EXPECT_EQ(m->get(".wf-msi-warn").text(), "⚠ MSI");
  EXPECT_EQ(m->get(".wf-trigger-icon").attr("title"), "HTTP / Request");
}

}  // namespace
}  // namespace corvane::screens
