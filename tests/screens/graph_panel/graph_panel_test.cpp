/*
 * Writes small workspaces into a temporary folder, mounts the graph panel over them and checks
 * what comes out in three places: the rendered elements, the newest script sent to the page and
 * the preferences in config.json. The workspace has to be on disk before the mount, because
 * mounting waits for the graph built from it. Drawings and saves finish later than the click that
 * caused them, so checks on them wait with a time limit. Reopening the panel first lets those
 * saves end, so that the new panel reads the stored choice. One test calls the text helpers
 * directly, without a panel.
 */
#include "screens/graph_panel/graph_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/graph/graph_view.h"
#include "support/test_support.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::settle_until;
using testing::TempDir;
using testing::write_file;
using ui::testing::Mounted;

// A workflow with an HTTP trigger whose action sends to `queue`. Doubled braces are literal ones
// for fmt, and the single {} takes the name already quoted and escaped by Json::dump, so a name
// with special characters still gives valid JSON.
std::string http_sender(const std::string& queue) {
  return fmt::format(
      R"({{"definition": {{"triggers": {{"manual": {{"type": "Request", "kind": "Http", "inputs": {{"method": "POST"}}}}}},
  "actions": {{"Send": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"entityName": {}}},
  "serviceProviderConfiguration": {{"connectionName": "sb", "operationId": "sendMessage"}}}}}}}}}}}})",
      Json(queue).dump());
}
// The other end of the chain: the trigger receives from `queue`. The sender has the name under
// entityName and this one under queueName; the equal value is what links the two workflows into a
// chain.
std::string queue_receiver(const std::string& queue) {
  return fmt::format(
      R"({{"definition": {{"triggers": {{"t": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"queueName": {}}},
  "serviceProviderConfiguration": {{"connectionName": "sb", "operationId": "receiveQueueMessages"}}}}}}}}, "actions": {{}}}}}})",
      Json(queue).dump());
}

// `chains` two-step queue chains c0 … (c0's queue is named "<a&b>"), optionally one broken
// workflow.json, in the logic_apps folder of `root`.
void write_workspace(const fs::path& root, int chains, bool broken) {
  // Created even for zero chains, so the project folder exists in that case too.
  const fs::path project = root / "logic_apps";
  fs::create_directories(project);
  for (int i = 0; i < chains; ++i) {
    // Each pair has a queue of its own, which keeps the chains apart. Three chains use "<a&b>",
    // "q1" and "q2".
    const std::string queue = i == 0 ? "<a&b>" : fmt::format("q{}", i);
    // Two digits keep the name order equal to the number order: "c02" sorts before "c10", while
    // "c2" would sort after it. The tests pick chips by position and rely on this.
    write_file(project / fmt::format("c{:02}-in/workflow.json", i), http_sender(queue));
    write_file(project / fmt::format("c{:02}-out/workflow.json", i), queue_receiver(queue));
  }
  if (broken) write_file(project / "broken-wf/workflow.json", "{ not json");
}

// Member order matters. `dir` comes first because the members after it take their paths from it,
// and `m` comes last so that the panel is destroyed while the environment and the folder still
// exist.
struct Panel {
  TempDir dir;
  // Keeps saved preferences inside the temporary folder, away from the user's own; stored() reads
  // them from there.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  testing::ScopedEnv home{"HOME", (dir.path() / "home").string()};
  fs::path root = dir.path() / "shop";
  ui::Signal<bool> light{false};
  std::unique_ptr<Mounted> m;

  // Returns void because ASSERT_TRUE can only be used in such a function. The wait also ends when
  // there is no #graph-panel, and checking that first keeps get() from being called for it.
  void mount() {
    m = Mounted::mount(GraphPanel, GraphPanelProps{root.string(), light});
    ASSERT_TRUE(wait([&] { return !m->find("#graph-panel") || m->get("#graph-panel").text() != "Loading graph…"; }));
  }
  // Lets the saves and drawings on the blocking pool end before the app goes away.
  void quiesce() {
    // The condition turns true only after 150 ms, so settle_until keeps handling the panel's work
    // all that time instead of returning at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    settle_until(*m, [&] { return std::chrono::steady_clock::now() > until; });
  }
  // The old panel is gone before the new one mounts, so a choice seen afterwards can only have
  // come from the config file.
  void remount() {
    quiesce();
    m.reset();
    mount();
  }
  // `m` is null when a test ends before mounting, and wait-style helpers dereference it.
  ~Panel() {
    if (m) quiesce();
  }
  // The 60 seconds are only an upper bound for slow machines.
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, std::chrono::seconds(60)); }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  // The newest drawing script sent to the page.
  std::string last_script() {
    // An empty string before the first drawing makes every search in it fail. A wait for an id to
    // disappear therefore needs an earlier drawing first, or another id that must be present.
    auto evals = m->sent_of("eval");
    return evals.empty() ? std::string() : evals.back().value("js", "");
  }
  // This workspace's stored entry; null while there is none (or the file is being written).
  Json stored() {
    // With exceptions turned off, a half-written file parses to a discarded value, which is not an
    // object, so the caller gets null and can simply try again.
    const Json cfg = Json::parse(testing::read_file(dir.path() / "config/corvane/config.json"), nullptr, false);
    if (!cfg.is_object() || !cfg.contains("graph_prefs")) return Json();
    return cfg["graph_prefs"].value(root.string(), Json());
  }
  // A missing member gives null, whose size() is 0, so waits on a size or a value just stay false
  // until the save lands.
  Json stored_member(const char* key) {
    const Json e = stored();
    return e.is_object() && e.contains(key) ? e[key] : Json();
  }
  ui::testing::El row(const std::string& id) { return m->get(fmt::format(".graph-node-row[data-id={}] input", id)); }
};

TEST(GraphPanelHelpers, GroupIsReadFromTheNodeText) {
  EXPECT_EQ(node_json_group(R"({ "id": "a", "trigger": "", "group": "queue" })"), "queue");
  EXPECT_EQ(node_json_group(R"({ "id": "a" })"), "");
  // Without a closing quote the group runs to the end of the text.
  EXPECT_EQ(node_json_group(R"({ "group": "unterminated)"), "unterminated");
  GraphData g;
  g.nodes = {{"b", ""}, {"Z", ""}, {"a", ""}, {"b", ""}};
  // The order is by byte, so "Z" comes before "a", and the repeated "b" is kept twice.
  EXPECT_THAT(sorted_node_ids(g), ElementsAre("Z", "a", "b", "b"));
}

TEST(GraphPanel, ElevenChainsShowTenChipsThenAllThenTen) {
  Panel p;
  write_workspace(p.root, 11, true);
  p.mount();
  EXPECT_EQ(p.m->get(".graph-title").text(), "vesk-chain");
  // The broken workflow takes part in no chain: 11 chains less 10 chips leaves the "+1 more"
  // below, not two.
  EXPECT_EQ(p.m->find_all(".graph-chain-chip").size(), 10u);
  EXPECT_EQ(p.m->get(".graph-chip").text(), "All");
  EXPECT_TRUE(p.m->get(".graph-chip").has_class("selected"));
  // The 2 counts the sender and the receiver. A chain is named after its first workflow.
  EXPECT_EQ(p.m->get(".graph-chain-chip").text(), "c00-in (2)");
  EXPECT_EQ(p.m->get(".graph-chain-chip").attr("title"), "c00-in — 2 workflows");
  EXPECT_EQ(p.m->get(".graph-more").text(), "+1 more");
  EXPECT_FALSE(p.m->find(".graph-less"));

  p.m->get(".graph-more").click();
  EXPECT_EQ(p.m->find_all(".graph-chain-chip").size(), 11u);
  EXPECT_FALSE(p.m->find(".graph-more"));
  p.m->get(".graph-less").click();
  EXPECT_EQ(p.m->find_all(".graph-chain-chip").size(), 10u);
}

TEST(GraphPanel, ChainCountsAroundTheLimit) {
  // Both ends of the range without a "more" button: no chains at all, and exactly as many as fit.
  for (int chains : {0, 10}) {
    Panel p;
    write_workspace(p.root, chains, false);
    // Without any workflow the panel would show "No workflows found" and no chips, so zero chains
    // still needs one workflow that is linked to nothing.
    if (chains == 0) write_file(p.root / "logic_apps/solo/workflow.json", R"({"definition": {"triggers": {}}})");
    p.mount();
    EXPECT_EQ(p.m->find_all(".graph-chain-chip").size(), static_cast<std::size_t>(chains));
    EXPECT_THAT(p.texts(".graph-chip"), ::testing::Contains("All"));
    EXPECT_FALSE(p.m->find(".graph-more")) << chains;
    EXPECT_FALSE(p.m->find(".graph-less")) << chains;
  }
}

TEST(GraphPanel, ChoosingAChainDrawsItsNodesAndIsStored) {
  Panel p;
  write_workspace(p.root, 3, true);
  p.mount();
  // The first drawing shows every node, broken one included.
  ASSERT_TRUE(p.wait([&] { return p.last_script().find("\"broken-wf\"") != std::string::npos; }));
  // Opening the panel already stores an entry; default choices are left out of it, hence the empty
  // object.
  ASSERT_TRUE(p.wait([&] { return p.stored() == Json::object(); }));
  EXPECT_THAT(p.m->head_html(), HasSubstr(R"(src="a/d3.js")"));

  p.m->find_all(".graph-chain-chip")[1].click();
  ASSERT_TRUE(p.wait([&] { return p.last_script().find("\"c00-in\"") == std::string::npos; }));
  const std::string js = p.last_script();
  EXPECT_THAT(js, HasSubstr(R"("id": "c01-in")"));
  EXPECT_THAT(js, HasSubstr(R"("id": "c01-out")"));
  EXPECT_THAT(js, Not(HasSubstr("broken-wf")));
  EXPECT_THAT(js, Not(HasSubstr("c02-")));
  EXPECT_TRUE(p.m->find_all(".graph-chain-chip")[1].has_class("selected"));
  EXPECT_FALSE(p.m->get(".graph-chip").has_class("selected"));
  // The chain is stored under its first workflow's id, not its position, so it can be found again
  // after the list changes.
  ASSERT_TRUE(p.wait([&] { return p.stored_member("selected_chain") == "c01-in"; }));

  // Opened again: the same chain, drawn alone.
  p.remount();
  EXPECT_TRUE(p.m->find_all(".graph-chain-chip")[1].has_class("selected"));
  ASSERT_TRUE(p.wait([&] { return p.last_script().find("\"c01-in\"") != std::string::npos; }));
  EXPECT_THAT(p.last_script(), Not(HasSubstr("\"c00-in\"")));

  p.m->get(".graph-chip").click();  // All
  // Going back to All removes the stored member instead of saving a value for it.
  ASSERT_TRUE(p.wait([&] { return p.stored() == Json::object(); }));
}

TEST(GraphPanel, FilterPopoverHidesNodesAndKeepsThem) {
  Panel p;
  write_workspace(p.root, 2, true);
  p.mount();
  EXPECT_EQ(p.m->get(".graph-filter-btn").text(), "⊞ Filter");
  EXPECT_EQ(p.m->get(".graph-filter-btn").attr("title"), "Show / hide nodes");
  EXPECT_FALSE(p.m->find(".graph-popover"));
  p.m->get(".graph-filter-btn").click();
  EXPECT_TRUE(p.m->get(".graph-filter-btn").has_class("active"));
  // Two chains of two workflows each, plus the broken one.
  EXPECT_EQ(p.m->get(".graph-filter-count").text(), "5 nodes");
  EXPECT_THAT(p.texts(".graph-node-id"), ElementsAre("broken-wf", "c00-in", "c00-out", "c01-in", "c01-out"));
  EXPECT_EQ(p.m->get(".graph-toggle-all").text(), "Hide all");
  EXPECT_FALSE(p.m->find(".graph-show-all"));

  // The event a checkbox sends when its tick is removed.
  ui::Event off;
  off.checked = false;
  p.row("c00-in").fire("change", off);
  p.row("c01-out").fire("change", off);
  EXPECT_EQ(p.m->get(".graph-filter-btn").text(), "⊞ Filter (2 hidden)");
  EXPECT_EQ(p.m->get(".graph-filter-count").text(), "5 nodes · 2 hidden");
  EXPECT_TRUE(p.m->get(".graph-node-row[data-id=c00-in]").has_class("hidden"));
  EXPECT_EQ(p.row("c00-in").attr("checked"), std::nullopt);
  EXPECT_TRUE(p.row("c00-out").attr("checked"));
  // Each of the two changes may bring its own drawing, so the wait is for one that lacks both ids.
  // Requiring "c00-out" rules out an empty script.
  ASSERT_TRUE(p.wait([&] {
    const std::string js = p.last_script();
    return js.find("\"c00-in\"") == std::string::npos && js.find("\"c01-out\"") == std::string::npos &&
           js.find("\"c00-out\"") != std::string::npos;
  }));
  // No edge touches a hidden node: both chains' only edges are gone.
  EXPECT_THAT(p.last_script(), HasSubstr("const EDGES = [];"));
  ASSERT_TRUE(p.wait([&] { return p.stored_member("excluded_nodes").size() == 2; }));

  // Typing in the search sends no new drawing.
  const std::size_t evals = p.m->sent_of("eval").size();
  p.m->get(".graph-search").input("C00");
  // Upper-case input finds lower-case ids, so the search ignores case.
  EXPECT_THAT(p.texts(".graph-node-id"), ElementsAre("c00-in", "c00-out"));
  p.m->get(".graph-search").input("zzz");
  EXPECT_EQ(p.m->get(".graph-no-matches").text(), "No matches");
  p.m->get(".graph-filter-btn").click();
  p.m->get(".graph-filter-btn").click();
  settle_until(*p.m, [] { return true; });
  EXPECT_EQ(p.m->sent_of("eval").size(), evals);

  // Hide all also hides what the search does not list; the toggle then shows all again.
  p.m->get(".graph-toggle-all").click();
  EXPECT_EQ(p.m->get(".graph-filter-btn").text(), "⊞ Filter (5 hidden)");
  EXPECT_EQ(p.m->get(".graph-toggle-all").text(), "Show all");
  // A drawing is sent even with nothing left to show, which clears the old one from the page.
  ASSERT_TRUE(p.wait([&] { return p.last_script().find("const NODES = [];") != std::string::npos; }));

  // Opened again: the same hidden nodes.
  p.m->get(".graph-show-all").click();
  // An empty search lists every node, so the c00-in row can be found whatever was typed before.
  p.m->get(".graph-search").input("");
  p.row("c00-in").fire("change", off);
  // Exactly one entry: Show all has dropped the five earlier ones.
  ASSERT_TRUE(p.wait([&] { return p.stored_member("excluded_nodes") == Json::array({"c00-in"}); }));
  p.remount();
  EXPECT_EQ(p.m->get(".graph-filter-btn").text(), "⊞ Filter (1 hidden)");
}

TEST(GraphPanel, StoredChoicesThatNoLongerExistStillCount) {
  Panel p;
  write_workspace(p.root, 2, false);
  AppConfig cfg;
  // Neither the chain "gone" nor the node "ghost" exists in this workspace. The preferences are
  // saved after Panel has redirected the config folder and before the mount reads them.
  cfg.graph_prefs[p.root.string()] = GraphPrefs{"gone", {"ghost"}};
  save_app_config(cfg);
  p.mount();
  // Not even All is marked: an unknown chain stays the current choice.
  for (auto& chip : p.m->find_all(".graph-chip")) EXPECT_FALSE(chip.has_class("selected")) << chip.text();
  EXPECT_EQ(p.m->get(".graph-filter-btn").text(), "⊞ Filter (1 hidden)");
  // A chain that is not found does not filter anything out, so the nodes are still drawn.
  ASSERT_TRUE(p.wait([&] { return p.last_script().find("\"c01-out\"") != std::string::npos; }));
  p.m->get(".graph-filter-btn").click();
  // The hidden number counts stored ids, not rows: all 4 nodes are visible and "ghost" makes the
  // 1.
  EXPECT_EQ(p.m->get(".graph-filter-count").text(), "4 nodes · 1 hidden");
  ASSERT_TRUE(p.wait([&] { return p.stored().is_object(); }));
  EXPECT_EQ(p.stored_member("selected_chain"), "gone");
}

TEST(GraphPanel, AWorkspaceWithoutWorkflowsShowsNoWorkflowsFound) {
  Panel p;
  // Only the workspace root is created, without a logic_apps folder in it.
  fs::create_directories(p.root);
  p.mount();
  EXPECT_EQ(p.m->get("#graph-panel").text(), "No workflows found");
  EXPECT_TRUE(p.m->sent_of("eval").empty());
  EXPECT_FALSE(p.m->find(".graph-rescan"));
}

TEST(GraphPanel, RescanShowsLoadingThenTheNewGraphAndThemeRedraws) {
  Panel p;
  write_workspace(p.root, 1, false);
  p.mount();
  ASSERT_TRUE(p.wait([&] { return !p.last_script().empty(); }));
  // Compared with the palette itself, so the test still holds when a colour is changed. The
  // chain's queue link is what puts this colour in the script.
  EXPECT_THAT(p.last_script(), HasSubstr(std::string(graph_palette(false).edge_queue)));
  EXPECT_EQ(p.m->get(".graph-rescan").attr("title"), "Re-scan workflows");

  write_workspace(p.root, 2, false);
  // Drops the messages of the first load, so that a "Loading graph…" found below must come from
  // the click.
  p.m->clear_sent();
  p.m->get(".graph-rescan").click();
  // The build may already be over when the click settles: the page was sent the loading state.
  bool loading_sent = false;
  for (const Json& msg : p.m->sent_of("patch"))
    loading_sent = loading_sent || msg.dump().find("Loading graph…") != std::string::npos;
  EXPECT_TRUE(loading_sent);
  ASSERT_TRUE(p.wait([&] { return p.m->find(".graph-chain-chip") && p.m->find_all(".graph-chain-chip").size() == 2; }));
  ASSERT_TRUE(p.wait([&] { return p.last_script().find("\"c01-in\"") != std::string::npos; }));

  // The last script stays the old one until a new eval arrives, so the wait is on the count before
  // the colours are read.
  const std::size_t evals = p.m->sent_of("eval").size();
  p.light.set(true);
  ASSERT_TRUE(p.wait([&] { return p.m->sent_of("eval").size() > evals; }));
  EXPECT_THAT(p.last_script(), HasSubstr(std::string(graph_palette(true).edge_queue)));
  EXPECT_THAT(p.m->get(".graph-title").attr("style").value_or(""), HasSubstr("#0969da"));
}

}  // namespace
}  // namespace corvane::screens
