// The action rows' state kept by the run detail under each row's identity: the
// identities themselves, what a refresh that lists other actions drops, the flattened
// rows of open loops and scopes, and, in the component harness against the stand-in
// management API, a long run whose rows leave the page and come back as they were, and a
// long run history that puts only its runs in view in the page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "screens/run_detail/row_states.h"
#include "screens/run_detail/run_detail.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "run_store_support.h"
#include "screens/screens_support.h"
#include "ui/testing.h"

namespace corvane::screens::run_detail {
namespace {

using corvane::testing::settle_until;
using ui::testing::Mounted;

ActionItem row_item(std::string name, std::string status = "Succeeded", std::optional<std::string> type = std::nullopt,
                    std::string end = "2026-01-10T10:00:01Z") {
  ActionItem a{std::move(name), {}};
  a.properties.status = std::move(status);
  a.properties.start_time = "2026-01-10T10:00:00Z";
  a.properties.end_time = std::move(end);
  a.properties.type = std::move(type);
  return a;
}

ActionEntry entry(ActionItem a, std::optional<std::string> rep = std::nullopt) {
  std::string label = a.name;
  return ActionEntry{std::move(a), std::move(label), std::move(rep), std::nullopt};
}

TEST(RowIdentity, NamesAndRepetitionsNeverRunTogether) {
  ActionEntry listing_failed;
  listing_failed.repetition = "000001";
  listing_failed.listing_error = "boom";
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string loop = action_key("run1", "For_each");
  const std::vector<Case> cases = {
      {loop, "run1/For_each"},
      {action_key("run1", "a/b"), "run1/a%2Fb"},
      {action_key("run/1", "x"), "run%2F1/x"},
      {child_key(loop, entry(row_item("Compose"), "000000")), "run1/For_each/Compose@000000"},
      {child_key(loop, entry(row_item("Compose"))), "run1/For_each/Compose"},
      {child_key(loop, entry(row_item("Compose@000000"))), "run1/For_each/Compose%40000000"},
      {child_key(loop, listing_failed), "run1/For_each/!@000001"},
      {child_key(loop, entry(row_item("!"), "000001")), "run1/For_each/%21@000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RowStatesStore, ARefreshThatListsOtherActionsDropsTheirRowsAndKeepsTheRest) {
  RowStates states(nullptr);
  const std::string loop = action_key("run1", "Loop");
  const std::string kid = child_key(loop, entry(row_item("Step"), "000000"));
  for (const auto& k :
       {loop, kid, action_key("run1", "Gone"), child_key(action_key("run1", "Gone"), entry(row_item("X"))),
        action_key("run1", "Loop2"), action_key("run0", "Gone")})
    states.at(k).detail_open.set(true);
  ASSERT_EQ(states.size(), 6u);

  // "Gone" is no longer listed in run1: it and its children go; "Loop2" is not "Loop"'s
  // child though its name starts the same; run0 is another run.
  states.keep_actions("run1", {"Loop", "Loop2"});
  EXPECT_EQ(states.size(), 4u);
  EXPECT_TRUE(states.find(loop) && states.find(loop)->detail_open.peek());
  EXPECT_TRUE(states.find(kid));
  EXPECT_TRUE(states.find(action_key("run1", "Loop2")));
  EXPECT_FALSE(states.find(action_key("run1", "Gone")));
  EXPECT_TRUE(states.find(action_key("run0", "Gone")));

  // An action that comes back starts afresh.
  EXPECT_FALSE(states.at(action_key("run1", "Gone")).detail_open.peek());

  // A run no longer listed takes all its rows with it.
  states.keep_runs({"run1"});
  EXPECT_FALSE(states.find(action_key("run0", "Gone")));
  EXPECT_TRUE(states.find(kid));
  states.keep_actions("run1", {});
  EXPECT_EQ(states.size(), 0u);
}

std::vector<std::pair<std::string, int>> shape(const std::vector<FlatRow>& rows) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& r : rows) out.emplace_back(r.entry.label, r.depth);
  return out;
}

TEST(FlattenedRows, OpenLoopsShowTheirIterationsBelowThemOneLevelDeeper) {
  RowStates states(nullptr);
  const std::vector<ActionItem> actions = {row_item("Init"),
                                           row_item("Loop", "Succeeded", "Foreach", "2026-01-10T10:00:09Z"),
                                           row_item("Scope", "Succeeded", "Scope"), row_item("Done")};
  // Closed containers: one row per action, the longest of them the scale.
  auto rows = flatten_rows(states, "run1", actions);
  using Shape = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(shape(rows), (Shape{{"Init", 0}, {"Loop", 0}, {"Scope", 0}, {"Done", 0}}));
  EXPECT_EQ(rows[0].max_duration_ms, 9000);
  EXPECT_EQ(rows[1].key, "run1/Loop");

  // The loop's iterations, one of them an inner loop that is open too, and an iteration
  // whose actions could not be listed.
  const std::string loop = action_key("run1", "Loop");
  ActionEntry failed;
  failed.label = "[2]";
  failed.repetition = "000002";
  failed.listing_error = "boom";
  auto a0 = entry(row_item("Inner", "Succeeded", "Foreach", "2026-01-10T10:00:02Z"), "000000");
  a0.label = "[0] Inner";
  auto a1 = entry(row_item("Inner", "Succeeded", "Foreach"), "000001");
  a1.label = "[1] Inner";
  states.at(loop).children.set({a0, a1, failed});
  states.at(loop).children_open.set(true);
  const std::string inner = child_key(loop, a0);
  states.at(inner).children.set({entry(row_item("Leaf"))});
  states.at(inner).children_open.set(true);
  rows = flatten_rows(states, "run1", actions);
  EXPECT_EQ(shape(rows), (Shape{{"Init", 0},
                                {"Loop", 0},
                                {"[0] Inner", 1},
                                {"Leaf", 2},
                                {"[1] Inner", 1},
                                {"[2]", 1},
                                {"Scope", 0},
                                {"Done", 0}}));
  // Each sibling group has its own scale; keys are paths, the same for the same row.
  EXPECT_EQ(rows[2].max_duration_ms, 2000);
  EXPECT_EQ(rows[3].max_duration_ms, 1000);
  EXPECT_EQ(rows[3].key, "run1/Loop/Inner@000000/Leaf");
  EXPECT_EQ(rows[4].key, "run1/Loop/Inner@000001");
  EXPECT_EQ(rows[5].key, "run1/Loop/!@000002");
  std::set<std::string> keys;
  for (const auto& r : rows) keys.insert(r.key);
  EXPECT_EQ(keys.size(), rows.size());

  // Closing the loop hides everything below it; its children stay loaded for next time.
  states.at(loop).children_open.set(false);
  EXPECT_EQ(shape(flatten_rows(states, "run1", actions)), (Shape{{"Init", 0}, {"Loop", 0}, {"Scope", 0}, {"Done", 0}}));
  states.at(loop).children_open.set(true);
  EXPECT_EQ(flatten_rows(states, "run1", actions).size(), 8u);
}

// ---- in the component harness

RunItem run_item(std::string name, std::string status = "Succeeded") {
  return RunItem{std::move(name), RunProperties{std::move(status), "2026-01-10T10:00:00Z", std::nullopt}};
}

std::string step(int i) { return fmt::format("Step_{:03}", i); }

// The run store's lists are the window's: the runs on show and the selected workflow.
struct RowsShell {
  ui::Signal<std::vector<RunItem>> runs;
  ui::Signal<std::vector<ActionItem>> actions;
  RunStore store = store_over(ui::Signal<std::optional<std::string>>(std::string("orders")), runs, actions);
  RunDetailProps base;
  bool operator==(const RowsShell&) const = default;
};

ui::Element RowsShellRoot(ui::Scope& cx, const RowsShell& s) {
  RunDetailProps p = s.base;
  p.runs = s.runs.get();
  p.actions = s.actions.get();
  p.workflow_name = std::string("orders");
  wire_run_store(p, s.store, cx);
  return run_detail(std::move(p));
}

RowsShell run_shell() {
  RowsShell s;
  s.base.detail_tab.set(std::string("Run"));
  s.base.services_ready = true;
  s.base.workflow_count = 1;
  return s;
}

std::size_t requests_to(const testing::MgmtHost& host, std::string_view path_end) {
  std::size_t n = 0;
  for (const auto& r : host.requests()) {
    std::string p = r.value("path", "");
    if (auto q = p.find('?'); q != std::string::npos) p.resize(q);
    if (p.ends_with(path_end)) ++n;
  }
  return n;
}

// Scrolls a list's box the way the page reports it.
void scroll(ui::testing::El box, double top, double view = 600) {
  ui::Event e;
  e.scroll_top = top;
  e.client_height = view;
  box.fire("scroll", e);
}

bool has_row(Mounted& m, const std::string& name) {
  for (const auto& n : m.find_all(".action-name"))
    if (n.text() == name) return true;
  return false;
}

// The detail button of the row named `name` when its title is `title`. Every row here has
// two buttons, its detail's and its save's, in that order.
std::optional<ui::testing::El> row_button(Mounted& m, const std::string& name, const std::string& title) {
  auto names = m.find_all(".action-row .action-name");
  auto buttons = m.find_all(".action-row .action-detail-btn");
  for (std::size_t i = 0; i < names.size() && 2 * i < buttons.size(); ++i)
    if (names[i].text() == name && buttons[2 * i].attr("title") == title) return buttons[2 * i];
  return std::nullopt;
}

class LongRun : public ::testing::Test {
 protected:
  static constexpr int kActions = 400;
  static Json scenario() {
    Json acts = Json::array();
    Json docs = Json::object();
    for (int i = 0; i < kActions; ++i)
      docs["orders/run1/" + step(i)] = {{"name", step(i)}, {"properties", {{"status", "Succeeded"}, {"n", i}}}};
    return {
        {"workflows", Json::array({{{"name", "orders"}}})},
        {"repetitions",
         {{"orders/run1/Loop", Json::array({{{"name", "000000"}, {"properties", {{"status", "Succeeded"}}}},
                                            {{"name", "000001"}, {"properties", {{"status", "Succeeded"}}}}})}}},
        {"actions",
         {{"orders/run1/Loop/000000", Json::array({{{"name", "Compose"}, {"properties", {{"status", "Succeeded"}}}}})},
          {"orders/run1/Loop/000001",
           Json::array({{{"name", "Compose"}, {"properties", {{"status", "Succeeded"}}}}})}}},
        {"action_docs", docs}};
  }
  static std::vector<ActionItem> actions(int gone = -1) {
    std::vector<ActionItem> out;
    for (int i = 0; i < kActions; ++i) {
      if (i == gone) continue;
      out.push_back(i == 5 ? row_item("Loop", "Succeeded", "Foreach") : row_item(step(i)));
    }
    return out;
  }
  void SetUp() override { set_management_api_base(host.base()); }
  void TearDown() override { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
  testing::MgmtHost host{scenario()};
};

TEST_F(LongRun, RowsThatLeaveThePageComeBackWithTheirDetailAndTheirOpenIterations) {
  RowsShell s = run_shell();
  s.runs.set({run_item("run1")});
  s.actions.set(actions());
  auto m = Mounted::mount(RowsShellRoot, s);
  m->settle();
  // The count, the full count in the box, a window of rows in the page.
  EXPECT_EQ(m->get(".run-header .run-action-count").text(), "400 actions");
  EXPECT_EQ(m->get(".run-actions").attr("data-rows"), std::optional<std::string>("400"));
  const std::size_t shown = m->find_all(".action-row").size();
  EXPECT_GT(shown, 20u);
  EXPECT_LT(shown, 100u);

  // Open a detail and the loop's iterations.
  auto detail = row_button(*m, step(3), "Show input / output");
  ASSERT_TRUE(detail);
  detail->click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-detail-pre").has_value(); })) << m->html().substr(0, 2000);
  EXPECT_NE(m->get(".action-detail-pre").text().find("\"n\": 3"), std::string::npos);
  m->find_all(".action-expand")[0].click();
  ASSERT_TRUE(settle_until(*m, [&] { return has_row(*m, "[1] Compose"); })) << m->html().substr(0, 2000);
  EXPECT_EQ(m->get(".run-actions").attr("data-rows"), std::optional<std::string>("402"));

  // To the end: the first rows leave the page, the last is there.
  scroll(m->get(".run-actions"), 402 * 25 - 600);
  EXPECT_TRUE(has_row(*m, step(kActions - 1)));
  EXPECT_FALSE(has_row(*m, step(3)));
  EXPECT_FALSE(has_row(*m, "[0] Compose"));
  EXPECT_FALSE(m->find(".action-detail-pre"));
  EXPECT_LT(m->find_all(".action-row").size(), 100u);

  // And back: as they were left, nothing fetched again.
  scroll(m->get(".run-actions"), 0);
  EXPECT_TRUE(has_row(*m, "[0] Compose"));
  EXPECT_TRUE(has_row(*m, "[1] Compose"));
  ASSERT_TRUE(m->find(".action-detail-pre"));
  EXPECT_NE(m->get(".action-detail-pre").text().find("\"n\": 3"), std::string::npos);
  EXPECT_TRUE(row_button(*m, step(3), "Hide detail"));
  EXPECT_EQ(m->find_all(".action-expand")[0].text(), "▼");
  EXPECT_EQ(requests_to(host, "/runs/run1/actions/" + step(3)), 1u);
  EXPECT_EQ(requests_to(host, "/runs/run1/actions/Loop/repetitions"), 1u);
}

TEST_F(LongRun, ADetailThatArrivesWhileItsRowIsOutOfThePageIsThereWhenItComesBack) {
  RowsShell s = run_shell();
  s.runs.set({run_item("run1")});
  s.actions.set(actions());
  auto m = Mounted::mount(RowsShellRoot, s);
  m->settle();
  // Clicked, then scrolled away before the answer comes.
  auto detail = row_button(*m, step(3), "Show input / output");
  ASSERT_TRUE(detail);
  detail->click();
  scroll(m->get(".run-actions"), 300 * 25);
  EXPECT_FALSE(has_row(*m, step(3)));
  ASSERT_TRUE(settle_until(*m, [&] { return requests_to(host, "/runs/run1/actions/" + step(3)) == 1u; }));
  m->settle();
  scroll(m->get(".run-actions"), 0);
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-detail-pre").has_value(); })) << m->html().substr(0, 2000);
  EXPECT_NE(m->get(".action-detail-pre").text().find("\"n\": 3"), std::string::npos);
}

TEST_F(LongRun, ARowWhoseActionIsNoLongerListedLosesItsStateAndTheOthersKeepTheirs) {
  RowsShell s = run_shell();
  s.runs.set({run_item("run1")});
  s.actions.set(actions());
  auto m = Mounted::mount(RowsShellRoot, s);
  m->settle();
  for (int i : {2, 3}) {
    auto b = row_button(*m, step(i), "Show input / output");
    ASSERT_TRUE(b);
    b->click();
  }
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all(".action-detail-pre").size() == 2; }));

  // A refresh lists the run without Step_002, then with it again.
  s.actions.set(actions(2));
  m->settle();
  EXPECT_FALSE(has_row(*m, step(2)));
  EXPECT_EQ(m->find_all(".action-detail-pre").size(), 1u);
  EXPECT_EQ(m->get(".run-actions").attr("data-rows"), std::optional<std::string>("399"));
  s.actions.set(actions());
  m->settle();
  EXPECT_TRUE(row_button(*m, step(2), "Show input / output"));
  EXPECT_TRUE(row_button(*m, step(3), "Hide detail"));
  EXPECT_EQ(m->find_all(".action-detail-pre").size(), 1u);
}

TEST(LongHistory, OnlyTheRunsInViewArePutInThePageAndLoadTheirActions) {
  testing::MgmtHost host{
      Json{{"workflows", Json::array({{{"name", "orders"}}})},
           {"actions",
            {{"orders/run-0249", Json::array({{{"name", "Last_step"}, {"properties", {{"status", "Succeeded"}}}}})}}}}};
  set_management_api_base(host.base());
  RowsShell s = run_shell();
  std::vector<RunItem> runs;
  for (int i = 0; i < 250; ++i) runs.push_back(run_item(fmt::format("run-{:04}", i)));
  s.runs.set(runs);
  s.actions.set({row_item("Newest_step")});
  {
    auto m = Mounted::mount(RowsShellRoot, s);
    ASSERT_TRUE(settle_until(*m, [&] { return requests_to(host, "/runs/run-0001/actions") == 1u; }));
    m->settle();
    EXPECT_EQ(m->get("#runs").attr("data-rows"), std::optional<std::string>("251"));
    EXPECT_EQ(m->get("#runs .run-history-count").text(), "250 runs");
    const std::size_t blocks = m->find_all(".run-block").size();
    EXPECT_GT(blocks, 5u);
    EXPECT_LT(blocks, 100u);
    // Runs out of the page ask for nothing.
    EXPECT_EQ(requests_to(host, "/runs/run-0249/actions"), 0u);

    scroll(m->get("#runs"), 251 * 40 - 600);
    ASSERT_TRUE(settle_until(*m, [&] { return has_row(*m, "Last_step"); })) << m->html().substr(0, 1000);
    EXPECT_LT(m->find_all(".run-block").size(), 100u);
    EXPECT_FALSE(has_row(*m, "Newest_step"));
    scroll(m->get("#runs"), 0);
    EXPECT_TRUE(has_row(*m, "Newest_step"));
  }
  set_management_api_base(std::string(MANAGEMENT_API_BASE));
}

}  // namespace
}  // namespace corvane::screens::run_detail
