/*
 * Panel tests put scenario JSON files into a temporary workspace, mount the panel, click what it
 * renders and read the outcome back from the HTML and from disk. The fixture holds the paths, the
 * mounted page and the queries that look elements up by card. Files are written before the mount,
 * because the panel picks up later ones only on Reload. Runs finish asynchronously, so a test
 * waits until the Run all button is enabled again before it reads results. The helper tests call
 * plain functions and mount nothing.
 */
#include "handlers/local_services.h"
#include "screens/tests_panel/tests_panel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "window_state/main_context.h"
#include "screens/screens_support.h"
#include "support/process_helpers.h"
#include "support/test_support.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

namespace fs = std::filesystem;
using testing::settle_until;
using testing::TempDir;
using testing::write_file;
using ui::testing::Mounted;

// The steps text is parsed before it goes in, so the file holds a real JSON array and not a quoted
// string. The default "[]" gives a scenario that the panel counts as "0 step(s)".
std::string scenario_json(const std::string& name, const std::string& steps = "[]", const std::string& desc = "") {
  return Json{{"name", name}, {"description", desc}, {"steps", Json::parse(steps)}}.dump();
}

// Two steps that both succeed after 1 ms each, so a run ends quickly with "2 step(s) passed".
const std::string kPassing = R"([{"action":"sleep","ms":1},{"action":"sleep","ms":1}])";
// The middle step names a program that does not exist. One run therefore yields the three step
// outcomes in order: passed, failed, and a last step skipped because of the failure before it.
const std::string kFailing =
    R"([{"action":"sleep","ms":1},{"action":"run_process","command":"/nonexistent/program"},{"action":"sleep","ms":1}])";

// The context travels out through a shared pointer that the host fills while rendering. The
// defaulted comparison compares that pointer's address and not the context behind it, so filling
// it does not make the props unequal.
struct PanelHostProps {
  std::string workspace;
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  bool operator==(const PanelHostProps&) const = default;
};

ui::Element PanelHost(ui::Scope& cx, const PanelHostProps& p) {
  // Made inside the hook's initializer, so re-renders keep one context; a new one per render would
  // lose the state the panel has built up.
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  // The view is handed only the workspace path, so the shared state has to reach it through the
  // context provided here, before the view is built.
  cx.provide_context(ctx);
  return tests_view(p.workspace);
}

// A workspace "shop" opened at its logic_apps folder; the scenarios live in shop/.corvane.
struct TestsPanel {
  // Declared first because the settings folder and the paths below are computed from it in
  // declaration order. Destruction runs in reverse, so the mounted page goes before the folder it
  // reads.
  TempDir dir;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  fs::path root = dir.path() / "shop";
  fs::path store = root / ".corvane" / "scenarios";
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::unique_ptr<Mounted> m;

  // Creates the logic_apps folder but not the scenario store, so a test that writes nothing starts
  // with no store folder at all.
  TestsPanel() { fs::create_directories(root / "logic_apps"); }
  // Kept out of the constructor so that a test can first write its files or change PATH. The path
  // handed over ends in logic_apps, so the panel has to step up to the parent to find the store.
  void mount() {
    m = Mounted::mount(PanelHost, PanelHostProps{(root / "logic_apps").string(), ctx_out});
    m->settle();
  }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  // Elements inside the n-th card (as shown now).
  std::vector<ui::testing::El> in_card(std::size_t card, std::string_view selector) {
    // The page is parsed anew on each call, so the answer reflects the current render. The
    // returned elements point into that tree, which is why it is kept in snaps and not in a local.
    snaps.push_back(ui::testing::parse_html(m->html()));
    auto cards = ui::testing::select_all(*snaps.back(), ".scenario-card");
    std::vector<ui::testing::El> out;
    // A card index past the end gives an empty list here; at() turns that into an exception with
    // the selector and the card number.
    if (card >= cards.size()) return out;
    // An empty selector stands for the card itself: at(1, "") is the second card, as used to read
    // its class.
    if (selector.empty()) {
      out.emplace_back(m.get(), cards[card]);
      return out;
    }
    for (auto* n : ui::testing::select_all(*cards[card], selector)) out.emplace_back(m.get(), n);
    return out;
  }
  // Both indexes count from zero: at(1, ".scenario-step", 2) is the third step row of the second
  // card. Throwing makes a wrong lookup fail the test with a readable message instead of reading
  // past the end.
  ui::testing::El at(std::size_t card, std::string_view selector, std::size_t nth = 0) {
    auto all = in_card(card, selector);
    if (nth >= all.size()) throw std::runtime_error(fmt::format("no {} #{} in card {}", selector, nth, card));
    return all[nth];
  }
  std::vector<std::string> texts_in(std::size_t card, std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : in_card(card, selector)) out.push_back(e.text());
    return out;
  }
  // Zero-based, in the order the header shows: 0 Create scenario, 1 Run all, 2 Reload, 3 Flush
  // results. A change in that order breaks the callers.
  ui::testing::El header_button(std::size_t i) { return m->find_all(".settings-header button").at(i); }
  // Owns every tree parsed so far and is not trimmed, so elements from earlier queries keep valid
  // nodes. The unique pointers let the vector grow without moving the nodes.
  std::vector<std::unique_ptr<ui::testing::DomNode>> snaps;
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, std::chrono::seconds(60)); }
  // Load errors use the same class inside the sections, so only a line whose parent is the panel
  // root counts. Class and text are joined, letting one comparison check both severity and
  // wording; "none" means no status line is shown.
  std::string status() {
    snaps.push_back(ui::testing::parse_html(m->html()));
    for (auto* n : ui::testing::select_all(*snaps.back(), ".settings-status")) {
      auto* id = n->parent ? n->parent->attr("id") : nullptr;
      if (id && *id == "tests-panel") return *n->attr("class") + " | " + n->inner_text();
    }
    return "none";
  }
};

// The last folder name has to match exactly, in lower case, with an underscore or a hyphen. A bare
// "logic_apps" has no parent to return and stays as it is, and a trailing slash makes no
// difference.
TEST(TestsPanelHelpers, WorkspaceRootIsTheParentOfALogicAppsFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/w/shop/logic_apps", "/w/shop"},
      {"/w/shop/logic-apps", "/w/shop"},
      {"/w/shop/Logic_Apps", "/w/shop/Logic_Apps"},
      {"/w/shop/logic_apps2", "/w/shop/logic_apps2"},
      {"/w/shop", "/w/shop"},
      {"logic_apps", "logic_apps"},
      {"/w/shop/logic_apps/", "/w/shop"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tests_workspace_root(in), fs::path(out)) << in;
}

TEST(TestsPanelHelpers, CosmosEndpointAndKeyAreEachTheFirstNonBlankOne) {
  auto conn = [](std::string endpoint, std::string key) {
    CosmosConnection c;
    c.endpoint = std::move(endpoint);
    c.account_key = std::move(key);
    return c;
  };
  // Endpoint and key are picked independently. The first connection gives the endpoint, but its
  // key is two spaces, so the key comes from the second connection. Both are trimmed: " KEY2 "
  // becomes "KEY2".
  auto [e1, k1] = scenario_cosmos_account({conn(" https://a:443/ ", "  "), conn("", " KEY2 ")});
  EXPECT_EQ(e1, "https://a:443/");
  EXPECT_EQ(k1, "KEY2");
  // With no connections at all, both values fall back to defaults: a localhost endpoint and a key
  // of 88 characters.
  auto [e2, k2] = scenario_cosmos_account({});
  EXPECT_EQ(e2, "http://localhost:8081");
  EXPECT_EQ(k2.size(), 88u);
}

// A name stays open only if one of its steps failed. "failed" starts out collapsed and is opened,
// "other" has no results and stays collapsed, and a result with only skipped steps or no steps is
// closed like a passed one.
TEST(TestsPanelHelpers, CollapsePassedOpensFailuresAndClosesTheRest) {
  ScenarioResultMap results = {
      {"passed", {StepResult{0, "s", StepStatus::Ok, "", 1}}},
      {"failed", {StepResult{0, "s", StepStatus::Failed, "", 1}, StepResult{1, "s", StepStatus::Skipped, "", 0}}},
      {"skipped-only", {StepResult{0, "s", StepStatus::Skipped, "", 0}}},
      {"no-rows", {}},
  };
  EXPECT_EQ(collapse_passed_names(results, {"failed", "other"}),
            (std::set<std::string>{"no-rows", "other", "passed", "skipped-only"}));
}

TEST(TestsPanel, EmptyStoreShowsTheFolderAndDisablesRunAll) {
  TestsPanel p;
  p.mount();
  EXPECT_EQ(p.m->get(".settings-header h2").text(), "🧪 Tests");
  EXPECT_EQ(p.texts(".settings-header button"),
            (std::vector<std::string>{"● Create scenario", "▶▶ Run all", "↻ Reload", "🧹 Flush results"}));
  // Button 1 is Run all; with no scenarios there is nothing for it to run.
  EXPECT_TRUE(p.header_button(1).attr("disabled"));
  EXPECT_EQ(p.m->get(".db-section-title-row .scenario-count").text(), (p.store).string());
  EXPECT_EQ(p.m->get(".empty-state").text(), "No scenarios yet. Use “● Create scenario” to record one, or write " +
                                                 p.store.string() + "/<name>.json by hand.");
  EXPECT_FALSE(p.m->find(".scenario-card"));
}

TEST(TestsPanel, GroupsByFolderWithTheTopFolderFirstAndLoadErrorsAbove) {
  TestsPanel p;
  write_file(p.store / "zeta.json", scenario_json("Zeta", kPassing, "Top one"));
  write_file(p.store / "alpha.json", scenario_json("alpha"));
  write_file(p.store / "a" / "smoke.json", scenario_json("Smoke", kPassing));
  write_file(p.store / "a" / "b" / "deep.json", scenario_json("Deep"));
  write_file(p.store / "a" / "broken.json", "{ not json");
  p.mount();
  // "alpha" before "Zeta" is not the byte order of the names, where 'Z' (90) comes before 'a'
  // (97).
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"alpha", "Zeta", "Smoke", "Deep"}));
  EXPECT_EQ(p.texts(".scenario-group-name"), (std::vector<std::string>{"📁 a", "📁 a / b"}));
  // Each group counts its own folder only: "a" has Smoke, but neither Deep from "a / b" nor the
  // broken file adds to its count.
  EXPECT_EQ(p.texts(".scenario-group-header .scenario-count"),
            (std::vector<std::string>{"1 scenario(s)", "1 scenario(s)"}));
  EXPECT_EQ(p.texts(".scenario-header .scenario-count"),
            (std::vector<std::string>{"0 step(s)", "2 step(s)", "2 step(s)", "0 step(s)"}));
  auto errors = p.texts(".db-section .settings-status");
  ASSERT_EQ(errors.size(), 1u);
  // Only the path prefix is compared, since what follows is the text of the parse error.
  EXPECT_TRUE(errors[0].starts_with((p.store / "a" / "broken.json").string() + ": ")) << errors[0];
  EXPECT_EQ(p.texts(".scenario-desc"), (std::vector<std::string>{"Top one"}));
  EXPECT_EQ(p.texts(".scenario-badge"), (std::vector<std::string>{"not run", "not run", "not run", "not run"}));
  EXPECT_FALSE(p.m->find(".empty-state"));

  // A collapsed group keeps its header and count; its cards go.
  p.m->get(".scenario-group-toggle").click();
  // The click hit the first toggle, that of group "a". Deep is still listed, so collapsing a
  // folder does not hide the cards of the folder nested in it.
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"alpha", "Zeta", "Deep"}));
  EXPECT_EQ(p.m->get(".scenario-group-toggle").attr("title"), "Expand");
  EXPECT_EQ(p.m->get(".scenario-group-chevron").text(), "▸");
  EXPECT_EQ(p.texts(".scenario-group-header .scenario-count")[0], "1 scenario(s)");
  p.m->get(".scenario-group-toggle").click();
  EXPECT_EQ(p.texts(".scenario-name").size(), 4u);

  // A collapsed card keeps its badge and buttons, not its description.
  p.at(1, ".scenario-toggle").click();
  // Card 1 is Zeta, the one scenario with a description, so the list of descriptions becomes empty
  // once it is collapsed.
  EXPECT_EQ(p.at(1, "").class_attr(), "scenario-card collapsed");
  EXPECT_TRUE(p.texts(".scenario-desc").empty());
  // Before any run there are no results to sort by, so "Collapse passed" is not offered beside
  // "Expand all".
  EXPECT_EQ(p.texts(".db-section-title-row button"), (std::vector<std::string>{"Expand all"}));
  p.m->get(".db-section-title-row button").click();
  EXPECT_EQ(p.texts(".scenario-desc"), (std::vector<std::string>{"Top one"}));

  // A file added outside shows only after Reload.
  write_file(p.store / "new.json", scenario_json("New"));
  EXPECT_EQ(p.texts(".scenario-name").size(), 4u);
  p.header_button(2).click();
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"alpha", "New", "Zeta", "Smoke", "Deep"}));
}

TEST(TestsPanel, RunAllShowsRowsBadgesAndTheSummaryThenCollapsePassedAndFlush) {
  TestsPanel p;
  write_file(p.store / "pass.json", scenario_json("Pass", kPassing));
  write_file(p.store / "g" / "fail.json", scenario_json("Fail", kFailing));
  p.mount();
  // Looked up again on each call, so that it shows the button of the current render and not of an
  // earlier one.
  auto run_all = [&] { return p.header_button(1); };
  run_all().click();
  // Set at once: every run button is disabled before the task's first step.
  EXPECT_TRUE(run_all().attr("disabled"));
  EXPECT_EQ(run_all().attr("title"), "A scenario is already running");
  for (auto& b : p.m->find_all(".scenario-header .btn-run")) EXPECT_TRUE(b.attr("disabled"));
  EXPECT_TRUE(p.m->get(".scenario-group-header button").attr("disabled"));
  ASSERT_TRUE(p.wait([&] { return !run_all().attr("disabled"); }));
  // Top folder cards come first, so card 0 is Pass and card 1 is Fail. One failing scenario makes
  // the whole line an error and is listed by name.
  EXPECT_EQ(p.status(), "settings-status error | ❌ Run all: 1/2 passed — failed: Fail");
  EXPECT_EQ(p.texts(".scenario-badge"), (std::vector<std::string>{"✅ passed", "❌ 1 failed"}));
  EXPECT_EQ(p.texts_in(1, ".scenario-step-num"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(p.at(1, ".scenario-step", 1).class_attr(), "scenario-step fail");
  EXPECT_EQ(p.at(1, ".scenario-step", 2).class_attr(), "scenario-step skipped");
  EXPECT_EQ(p.texts_in(1, ".scenario-step-icon"), (std::vector<std::string>{"✅", "❌", "⊘"}));
  // Three step rows but two times: the skipped step never ran and shows none.
  EXPECT_EQ(p.in_card(1, ".scenario-step-time").size(), 2u);
  EXPECT_EQ(p.at(0, ".scenario-step-label").text(), "sleep 1ms");

  // Collapse passed: only the failure stays open.
  p.m->get(".db-section-title-row button").click();
  EXPECT_EQ(p.at(0, "").class_attr(), "scenario-card collapsed");
  EXPECT_EQ(p.at(1, "").class_attr(), "scenario-card");
  // With results present "Collapse passed" comes first in this row, which is why the lookup of the
  // first button above reached it.
  EXPECT_EQ(p.texts(".db-section-title-row button"), (std::vector<std::string>{"Collapse passed", "Expand all"}));

  // One card run.
  p.at(0, ".scenario-header .btn-run").click();
  // Read straight after the click, without waiting: the running state has to be visible before the
  // run makes progress.
  EXPECT_EQ(p.at(0, ".scenario-badge").text(), "running…");
  EXPECT_EQ(p.at(0, ".btn-run").text(), "Running…");
  EXPECT_EQ(p.at(1, ".btn-run").attr("title"), "Another scenario is running");
  ASSERT_TRUE(p.wait([&] { return !run_all().attr("disabled"); }));
  EXPECT_EQ(p.status(), "settings-status ok | ✅ Pass: 2 step(s) passed");

  // The group run.
  p.m->get(".scenario-group-header button").click();
  ASSERT_TRUE(p.wait([&] { return !run_all().attr("disabled"); }));
  EXPECT_EQ(p.status(), "settings-status error | ❌ Run group: g: 0/1 passed — failed: Fail");

  // Button 3 is Flush results. It clears the status line, badges and step rows, and with the
  // results gone "Collapse passed" goes too.
  p.header_button(3).click();
  EXPECT_EQ(p.status(), "none");
  EXPECT_EQ(p.texts(".scenario-badge"), (std::vector<std::string>{"not run", "not run"}));
  EXPECT_FALSE(p.m->find(".scenario-step"));
  EXPECT_EQ(p.texts(".db-section-title-row button"), (std::vector<std::string>{"Expand all"}));
}

TEST(TestsPanel, RenameDuplicateAndDeleteWorkOnTheFiles) {
  TestsPanel p;
  write_file(p.store / "a" / "smoke.json", scenario_json("Smoke", kPassing));
  write_file(p.store / "b" / "smoke.json", scenario_json("Smoke"));
  p.mount();
  // Searches the card's current header each time, because the buttons change as the card asks for
  // confirmation or is renamed. The text must match exactly, so "Delete" does not find "⚠
  // Confirm".
  auto card_button = [&](int card, const std::string& text) {
    for (auto& b : p.in_card(card, ".scenario-header button"))
      if (b.text() == text) return b;
    throw std::runtime_error("no button " + text);
  };

  // Delete asks on both cards of the name; ✕ withdraws.
  card_button(0, "Delete").click();
  // The pending question is tied to the scenario name, which both files share. So both cards ask,
  // and the ✕ on the second withdraws the question on the first as well.
  EXPECT_EQ(p.texts(".btn-danger"), (std::vector<std::string>{"⚠ Confirm", "⚠ Confirm"}));
  card_button(1, "✕").click();
  EXPECT_TRUE(p.texts(".btn-danger").empty());

  // Rename: blanks only keep Save disabled; the trimmed name moves the file in its folder.
  card_button(0, "Rename").click();
  EXPECT_EQ(p.at(0, ".db-create-row input").attr("value"), "Smoke");
  p.at(0, ".db-create-row input").input("   ");
  EXPECT_TRUE(p.at(0, ".db-create-row .btn-run").attr("disabled"));
  p.at(0, ".db-create-row input").input(" Smoke test ");
  p.at(0, ".db-create-row .btn-run").click();
  const fs::path moved = p.store / "a" / "smoke-test.json";
  // " Smoke test " is trimmed to "Smoke test", and the file name is derived from it: lower case,
  // with a hyphen for the space.
  EXPECT_EQ(p.status(), "settings-status ok | Renamed to " + moved.string());
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(p.store / "a" / "smoke.json"));
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"Smoke test", "Smoke"}));
  EXPECT_FALSE(p.m->find(".db-create-row"));

  // Duplicate lands in the top folder.
  card_button(0, "Duplicate").click();
  const fs::path copy = p.store / "smoke-test-copy.json";
  EXPECT_EQ(p.status(), "settings-status ok | Duplicated to " + copy.string());
  // The new name is written inside the file too, and "Smoke test (copy)" becomes the file name
  // smoke-test-copy, without the parentheses.
  EXPECT_EQ(load_scenario(copy)->name, "Smoke test (copy)");
  EXPECT_EQ(load_scenario(copy)->steps.size(), 2u);
  // The copy sits in the top folder and so becomes card 0; the delete that follows acts on it and
  // not on the renamed original.
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"Smoke test (copy)", "Smoke test", "Smoke"}));

  // Delete and confirm removes the file; a second delete of a gone file fails and keeps the card.
  card_button(0, "Delete").click();
  card_button(0, "⚠ Confirm").click();
  EXPECT_EQ(p.status(), "settings-status ok | Deleted " + copy.string());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"Smoke test", "Smoke"}));
  // Removed behind the panel's back. The card is still there because nothing has reloaded the
  // list, so its delete meets a file that no longer exists.
  fs::remove(moved);
  card_button(0, "Delete").click();
  card_button(0, "⚠ Confirm").click();
  EXPECT_TRUE(p.status().starts_with("settings-status error | Delete failed: ")) << p.status();
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"Smoke test", "Smoke"}));
}

TEST(TestsPanel, EditOpensTheFileInCode) {
  TestsPanel p;
  write_file(p.store / "smoke.json", scenario_json("Smoke"));
  fs::path bin = p.dir.path() / "bin";
  fs::path record = p.dir.path() / "code-args.txt";
  // Stands in for the editor: it writes each argument it receives on a line of its own into the
  // record file.
  testing::write_script(bin / "code", "printf '%s\\n' \"$@\" > '" + record.string() + "'\n");
  // The stub's folder comes first, so "code" resolves to it even where a real editor is installed.
  // It is set before the mount, ahead of any lookup the panel makes.
  testing::ScopedEnv path{"PATH", bin.string() + ":" + testing::inherited_path()};
  p.mount();
  for (auto& b : p.m->find_all(".scenario-header button"))
    if (b.text() == "Edit") b.click();
  // The editor runs as a separate process, so its record file is polled for up to 1200 × 25 ms =
  // 30 s.
  for (int i = 0; i < 1200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(record));
  // Exactly one line means exactly one argument: the full path of the scenario file.
  EXPECT_EQ(testing::read_file(record), (p.store / "smoke.json").string() + "\n");
  EXPECT_EQ(p.status(), "none");
}

}  // namespace
}  // namespace corvane::screens
