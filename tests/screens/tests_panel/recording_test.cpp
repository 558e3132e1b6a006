// The Tests panel's recording: the name form, the section shown while recording, the
// review with its rows and step editor, Save and Discard. Steps are handed to the
// recorder as the other panels do, and the recording is stopped as the toolbar does.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "handlers/local_services.h"
#include "window_state/main_context.h"
#include "screens/tests_panel/tests_panel.h"
#include "services/scenario/recorder.h"
#include "support/test_support.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ui::testing::El;
using ui::testing::Mounted;

struct HostProps {
  // Passed to the panel as its workspace; Panel gives the logic_apps folder here, not the project
  // root above it.
  std::string workspace;
  // A shared box through which Host hands the context back to the test. The defaulted comparison
  // looks at the pointer and not at what it holds, so filling the box doesn't make the props
  // differ.
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  bool operator==(const HostProps&) const = default;
};

// Stands in for the app around the panel: it builds the context in a hook, copies it to the box
// for the test and provides it to the panel before calling tests_view. The test and the panel thus
// work on the same recorder.
ui::Element Host(ui::Scope& cx, const HostProps& p) {
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  cx.provide_context(ctx);
  return tests_view(p.workspace);
}

// A keydown event with only the key's name set, as the name form needs to tell Enter from other
// keys.
ui::Event key(const char* name) {
  ui::Event e;
  e.type = "keydown";
  e.key = name;
  return e;
}

// Compared as a whole with the recording section's text, so a change of wording in the panel has
// to be made here too.
const std::string kEmptyState =
    "Nothing captured yet. Actions are recorded when they succeed — read-only things like listing blobs or peeking a "
    "queue are deliberately ignored.";

// A mounted Tests panel over its own temporary project, with helpers that find things by what the
// user sees. Member order matters: the config override, root and store are built from dir, and
// destruction runs backwards, so the mounted panel goes first and the folder last.
struct Panel {
  TempDir dir;
  // In place before the constructor mounts the panel, so a config lookup through this variable
  // lands in the temporary folder.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  fs::path root = dir.path() / "shop";
  // Only named here, not created. The tests expect a save to write here, and the failed save is
  // provoked by putting a plain file at this path.
  fs::path store = root / ".corvane" / "scenarios";
  // The optional is empty until Host has run once. recorder() dereferences it unchecked, so it can
  // only be used after the mount in the constructor.
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::unique_ptr<Mounted> m;

  Panel() {
    // The panel is opened on a subfolder, so the tests also cover that the recording's root and
    // the saved files belong to the parent folder, root.
    fs::create_directories(root / "logic_apps");
    m = Mounted::mount(Host, HostProps{(root / "logic_apps").string(), ctx_out});
    m->settle();
  }
  const RecorderSignal& recorder() { return (*ctx_out)->recorder; }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  std::vector<std::string> header_buttons() { return texts(".settings-header button"); }
  // Matches the whole label, symbol included, and returns the first hit. An unknown label throws,
  // so a test stops at the button it didn't find.
  El button(std::string_view label) {
    for (auto& b : m->find_all("button"))
      if (b.text() == label) return b;
    throw std::runtime_error(fmt::format("no button {}", label));
  }
  // The button of the review row at `row` (from 1).
  El row_button(std::size_t row, std::string_view label) {
    auto rows = m->find_all(".scenario-review-row");
    // Row 0 must be refused too: row - 1 is unsigned and would wrap round to a huge index.
    if (row == 0 || row > rows.size()) throw std::runtime_error(fmt::format("no review row {}", row));
    auto buttons = m->find_all(".scenario-review-row .scenario-step-actions button");
    static const std::vector<std::string> order = {"▲", "▼", "✎", "✕"};
    auto at = std::find(order.begin(), order.end(), label) - order.begin();
    // The buttons of all rows come as one flat list, four to a row in the order above. For ✎ on
    // row 2 the index is (2 - 1) * 4 + 2 = 6. A button added to the rows or moved within them
    // needs a change to both the order and the 4, and label must be one of those listed.
    return buttons.at((row - 1) * 4 + static_cast<std::size_t>(at));
  }
  // Goes through the form as a user would. It needs the Create button, which the header shows
  // neither while recording nor during a review, so an earlier recording must be saved, discarded
  // or emptied first.
  void start(const std::string& name) {
    button("● Create scenario").click();
    m->get(".db-create-row input").input(name);
    m->get(".db-create-row input").fire("keydown", key("Enter"));
  }
  // Bypasses the UI and hands the step straight to the recorder; settling afterwards lets the
  // panel show it before the test looks.
  void record(Step s) {
    record_step(recorder(), std::move(s));
    m->settle();
  }
  // What the toolbar's stop does to the recorder.
  void stop() {
    // Both fields change in one update, and the captured steps are left alone. They decide what
    // comes next: with steps the panel shows the review, without any it goes back to idle.
    recorder().update([](RecorderState& r) {
      r.recording = false;
      r.last_step_at.reset();
    });
    m->settle();
  }
  // Returns class and text joined by " | ", or "none". The selector is limited to the review
  // section, so the panel's own status line can't be taken for a step error.
  std::string review_error() {
    auto e = m->find("[data-key=review] .settings-status");
    return e ? e->class_attr() + " | " + e->text() : "none";
  }
  // The rows (from 1) under which a step editor is open.
  std::vector<std::size_t> editor_rows() {
    // Works on a parsed copy of the page, because the editor has to be looked for inside each row
    // in turn. The rows point into dom, which must stay alive until the loop is done.
    auto dom = ui::testing::parse_html(m->html());
    auto rows = ui::testing::select_all(*dom, ".scenario-review-row");
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!ui::testing::select_all(*rows[i], ".scenario-step-editor").empty()) out.push_back(i + 1);
    return out;
  }
  // The panel's own status line (a child of the panel, not of a section).
  std::string status() { return status_line("text"); }
  // Other sections use the same status class, so the line is picked by its parent's id. With
  // "class" it returns the class attribute, with anything else the text, and "none" if the panel
  // has no such line.
  std::string status_line(std::string_view what) {
    auto dom = ui::testing::parse_html(m->html());
    for (auto* n : ui::testing::select_all(*dom, ".settings-status")) {
      auto* id = n->parent ? n->parent->attr("id") : nullptr;
      if (id && *id == "tests-panel") return what == "class" ? *n->attr("class") : n->inner_text();
    }
    return "none";
  }
};

TEST(TestsPanelRecording, TheNameFormStartsARecordingUnderTheTrimmedNameOnEnter) {
  Panel p;
  p.button("● Create scenario").click();
  auto input = p.m->get(".db-create-row input");
  EXPECT_EQ(input.attr("placeholder"), "Scenario name (e.g. Invoice → SAP happy path)");
  EXPECT_EQ(p.texts(".db-create-row button"), (std::vector<std::string>{"● Start recording", "Cancel"}));
  EXPECT_EQ(p.m->get("[data-key=new-scenario] .scenario-desc").text(),
            "Then just use the app normally — creating a queue, running SQL, uploading a blob or triggering a "
            "workflow is captured as a step. Stop from the toolbar when you're done.");

  // White space only: the button is disabled and Enter does nothing.
  p.m->get(".db-create-row input").input("   ");
  EXPECT_TRUE(p.button("● Start recording").attr("disabled"));
  p.m->get(".db-create-row input").fire("keydown", key("Enter"));
  EXPECT_FALSE(p.recorder().peek().recording);
  EXPECT_TRUE(p.m->find("[data-key=new-scenario]"));

  // Other keys only edit the text.
  p.m->get(".db-create-row input").input(" Smoke ");
  EXPECT_FALSE(p.button("● Start recording").attr("disabled"));
  p.m->get(".db-create-row input").fire("keydown", key("a"));
  EXPECT_FALSE(p.recorder().peek().recording);
  p.m->get(".db-create-row input").fire("keydown", key("Enter"));

  const RecorderState& r = p.recorder().peek();
  EXPECT_TRUE(r.recording);
  // Typed as " Smoke " above; the spaces at both ends are gone by the time the name reaches the
  // recorder.
  EXPECT_EQ(r.name, "Smoke");
  // The parent of the logic_apps folder the panel was opened on.
  EXPECT_EQ(r.root, p.root);
  EXPECT_FALSE(p.m->find("[data-key=new-scenario]"));
  EXPECT_EQ(p.m->get("[data-key=recording] .db-section-title").text(), "● Recording “Smoke”");
  EXPECT_EQ(p.m->get("[data-key=recording] .scenario-count").text(), "0 step(s)");
  EXPECT_EQ(p.m->get("[data-key=recording] .empty-state").text(), kEmptyState);
  // Create and Run all are gone while a recording is running; Reload and Flush stay.
  EXPECT_EQ(p.header_buttons(), (std::vector<std::string>{"↻ Reload", "🧹 Flush results"}));
}

// Cancel closes the form without starting anything, and the half-typed name isn't there when the
// form opens again. The start button trims the name just as Enter does.
TEST(TestsPanelRecording, CancelClosesTheFormAndKeepsTheTypedTextStartByClick) {
  Panel p;
  p.button("● Create scenario").click();
  p.m->get(".db-create-row input").input("Half typed");
  p.button("Cancel").click();
  EXPECT_FALSE(p.m->find("[data-key=new-scenario]"));
  EXPECT_FALSE(p.recorder().peek().recording);
  // Create opens the form again with an empty name.
  p.button("● Create scenario").click();
  // An empty field passes whether the value attribute is absent or present and empty.
  EXPECT_EQ(p.m->get(".db-create-row input").attr("value").value_or(""), "");
  p.m->get(".db-create-row input").input("  By click");
  p.button("● Start recording").click();
  EXPECT_EQ(p.recorder().peek().name, "By click");
  EXPECT_FALSE(p.m->find("[data-key=new-scenario]"));
}

TEST(TestsPanelRecording, CapturedStepsShowWhileRecordingAndAStopWithoutStepsReturnsToIdle) {
  Panel p;
  p.start("Smoke");
  p.record(CreateContainer{"orders-in"});
  p.record(SendMessage{.queue = "orders", .body = R"({"id":1})"});
  p.record(CreateQueue{"orders"});
  EXPECT_EQ(p.m->get("[data-key=recording] .scenario-count").text(), "3 step(s)");
  EXPECT_FALSE(p.m->find("[data-key=recording] .empty-state"));
  EXPECT_EQ(p.texts("[data-key=recording] .scenario-step-num"), (std::vector<std::string>{"1", "2", "3"}));
  // The steps stay in the order they were captured, even though the send comes before the creation
  // of its queue. Putting that right is left to the review.
  EXPECT_EQ(p.texts("[data-key=recording] .scenario-step-label"),
            (std::vector<std::string>{"create container orders-in", "send to orders", "create queue orders"}));

  // A second panel with its own folder and recorder. It is destroyed before p, so the two config
  // overrides are undone in reverse order.
  Panel q;
  q.start("Nothing");
  q.stop();
  EXPECT_FALSE(q.m->find("[data-key=recording]"));
  EXPECT_FALSE(q.m->find("[data-key=review]"));
  EXPECT_EQ(q.header_buttons(),
            (std::vector<std::string>{"● Create scenario", "▶▶ Run all", "↻ Reload", "🧹 Flush results"}));
}

// One long pass through the review, in which each part starts from the steps the part before left
// behind. A change to an early move or removal shifts the row numbers used further down.
TEST(TestsPanelRecording, ReviewMovesRemovesAndEditsStepsThenSaveWritesTheScenario) {
  Panel p;
  p.start(" Smoke ");
  p.record(CreateContainer{"orders-in"});
  p.record(SendMessage{.queue = "orders", .body = R"({"id":1})"});
  p.record(CreateQueue{"orders"});
  p.stop();

  EXPECT_FALSE(p.m->find("[data-key=recording]"));
  EXPECT_EQ(p.m->get("[data-key=review] .db-section-title").text(), "Review captured steps");
  EXPECT_EQ(p.m->get("[data-key=review] .db-section-title-row .scenario-count").text(), "3 step(s)");
  EXPECT_EQ(p.m->get("[data-key=review] .scenario-desc").text(),
            "Drop anything incidental, reorder what's out of sequence, and turn a guessed sleep into a real wait or "
            "assertion before saving.");
  EXPECT_EQ(p.m->get("[data-key=review] .db-create-row input").attr("value"), "Smoke");
  EXPECT_EQ(p.header_buttons(), (std::vector<std::string>{"↻ Reload", "🧹 Flush results"}));
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-num"), (std::vector<std::string>{"1", "2", "3"}));
  // The first two rows have no detail text, but their elements are still there, so the list keeps
  // one entry per row.
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-detail"),
            (std::vector<std::string>{"", "", "applied with one emulator restart before the run"}));
  // Only the first ▲ and the last ▼ are disabled.
  std::vector<bool> disabled;
  for (auto& b : p.m->find_all(".scenario-step-actions button")) disabled.push_back(b.attr("disabled").has_value());
  // Twelve flags, four for each of the three rows. Index 0 is ▲ on row 1, and index (3 - 1) * 4 +
  // 1 = 9 is ▼ on row 3.
  EXPECT_EQ(disabled,
            (std::vector<bool>{true, false, false, false, false, false, false, false, false, true, false, false}));
  EXPECT_EQ(p.row_button(2, "✎").attr("title"), "Edit this step's fields as JSON");
  EXPECT_EQ(p.row_button(1, "✕").class_attr(), "btn btn-small btn-danger");

  // ▲ on row 3 with an editor open on row 2: renumbered, the editor closed.
  p.row_button(2, "✎").click();
  EXPECT_EQ(p.editor_rows(), (std::vector<std::size_t>{2}));
  p.row_button(3, "▲").click();
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-label"),
            (std::vector<std::string>{"create container orders-in", "create queue orders", "send to orders"}));
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  // ✕ on row 1 with an editor open: the others move up, the editor closes.
  p.row_button(3, "✎").click();
  // The open editor is on row 3 and the removed row is row 1. Had the editor stayed open by its
  // number, it would now point past the two rows that are left.
  p.row_button(1, "✕").click();
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-num"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-label"),
            (std::vector<std::string>{"create queue orders", "send to orders"}));
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  EXPECT_EQ(p.m->get("[data-key=review] .db-section-title-row .scenario-count").text(), "2 step(s)");

  // The editor holds the step's JSON; text after the object is refused and kept.
  p.row_button(2, "✎").click();
  auto editor = p.m->get(".scenario-step-editor textarea");
  EXPECT_EQ(editor.class_attr(), "scenario-step-json");
  EXPECT_EQ(editor.attr("rows"), "8");
  EXPECT_EQ(editor.attr("value"), serialize_step(SendMessage{.queue = "orders", .body = R"({"id":1})"}));
  // The object in front names a different action, so if it were applied despite the trailing x,
  // the check of steps[1] below would notice.
  const std::string trailing = R"({"action":"drain_queue","queue":"orders"} x)";
  editor.input(trailing);
  p.button("Apply").click();
  EXPECT_TRUE(p.review_error().starts_with("settings-status error | Not a valid step: ")) << p.review_error();
  // Asks only that some reason follows the prefix, without fixing its wording.
  EXPECT_GT(p.review_error().size(), std::string("settings-status error | Not a valid step: ").size());
  EXPECT_EQ(p.m->get(".scenario-step-editor textarea").attr("value"), trailing);
  // Index 1 is row 2: the refused text changed nothing in the recorder.
  EXPECT_EQ(p.recorder().peek().steps[1], (Step{SendMessage{.queue = "orders", .body = R"({"id":1})"}}));

  // ▲ on another row closes the editor; the error stays until the next ✎.
  p.row_button(2, "▲").click();
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  EXPECT_NE(p.review_error(), "none");
  // Undoes the ▲ just above, so row 2 is the send step again for the edits that follow.
  p.row_button(1, "▼").click();
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-label"),
            (std::vector<std::string>{"create queue orders", "send to orders"}));

  // ✎ clears the error; ✎ again closes without applying; Apply with a default left out.
  p.row_button(2, "✎").click();
  EXPECT_EQ(p.review_error(), "none");
  p.m->get(".scenario-step-editor textarea").input("typed, not applied");
  p.row_button(2, "✎").click();
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  p.row_button(2, "✎").click();
  // Opening the editor loads the JSON from the step afresh, so the text typed before it was closed
  // is gone.
  EXPECT_EQ(p.m->get(".scenario-step-editor textarea").attr("value"),
            serialize_step(SendMessage{.queue = "orders", .body = R"({"id":1})"}));
  // Replaces the send step with one of another kind and leaves the timeout out; the step read back
  // below has it as 30000.
  p.m->get(".scenario-step-editor textarea").input(R"({"action":"wait_for_run","workflow":"w"})");
  p.button("Apply").click();
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  EXPECT_EQ(p.review_error(), "none");
  EXPECT_EQ(p.recorder().peek().steps[1], (Step{WaitForRun{.workflow = "w", .timeout_ms = 30000}}));
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-label")[1], "wait for w run (Succeeded)");
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-detail")[1], "inserted after the trigger");

  // Cleared, the name field shows the recording's name; Save writes the top folder.
  p.m->get("[data-key=review] .db-create-row input").input("  ");
  // White space counts as no name: the field falls back to the recording's own name, and the save
  // below uses that for both the file and the scenario.
  EXPECT_EQ(p.m->get("[data-key=review] .db-create-row input").attr("value"), "Smoke");
  EXPECT_EQ(p.button("💾 Save scenario").attr("title"), "Write the scenario to .corvane/scenarios");
  p.button("💾 Save scenario").click();
  const fs::path saved = p.store / "smoke.json";
  EXPECT_EQ(p.status(), "💾 Saved " + saved.string());
  // Compares the whole file with the fixture, which therefore has to follow any change to the
  // saved format or to the two steps left here.
  EXPECT_EQ(testing::read_file(saved), testing::read_file(testing::fixture("scenarios/recorded-smoke.json")));
  EXPECT_FALSE(p.m->find("[data-key=review]"));
  EXPECT_FALSE(p.recorder().peek().recording);
  // A successful save empties the recorder, which is what closes the review and brings the idle
  // header back.
  EXPECT_TRUE(p.recorder().peek().steps.empty());
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"Smoke"}));
  EXPECT_EQ(p.header_buttons(),
            (std::vector<std::string>{"● Create scenario", "▶▶ Run all", "↻ Reload", "🧹 Flush results"}));

  // A second recording of that name goes to the next free file.
  p.start("Smoke");
  p.record(DrainQueue{"orders"});
  p.stop();
  p.button("💾 Save scenario").click();
  // smoke.json is taken, so the file name gets -2. The first file must stay as it was, and both
  // scenarios keep the same display name.
  EXPECT_EQ(p.status(), "💾 Saved " + (p.store / "smoke-2.json").string());
  EXPECT_EQ(testing::read_file(saved), testing::read_file(testing::fixture("scenarios/recorded-smoke.json")));
  EXPECT_EQ(p.texts(".scenario-name"), (std::vector<std::string>{"Smoke", "Smoke"}));
}

// Runs a refused edit and a failed save together, to show that the two errors live in different
// places: Discard drops the one in the review and leaves the panel's status line standing.
TEST(TestsPanelRecording, DiscardLeavesNoEditorOrErrorAndAFailedSaveKeepsTheReview) {
  Panel p;
  p.start("Keep");
  p.record(Sleep{2000});
  p.record(CreateQueue{"q"});
  p.stop();
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-detail")[0],
            "guessed from the pause while recording — consider a wait or assertion");
  p.row_button(1, "✎").click();
  p.m->get(".scenario-step-editor textarea").input("not json");
  p.button("Apply").click();
  // An assertion that ends the test, since the later checks that this error stays or goes mean
  // nothing if it never appeared.
  ASSERT_NE(p.review_error(), "none");

  // The scenarios folder can't be made: the review, the editor and its error stay.
  fs::create_directories(p.root / ".corvane");
  testing::write_file(p.store, "a file where the folder would go");
  p.button("💾 Save scenario").click();
  EXPECT_TRUE(p.status().starts_with("Save failed: ")) << p.status();
  EXPECT_EQ(p.status_line("class"), "settings-status error");
  EXPECT_TRUE(p.m->find(".scenario-step-editor"));
  EXPECT_NE(p.review_error(), "none");
  // The steps are still in the recorder, so nothing captured is lost by the failure.
  EXPECT_EQ(p.recorder().peek().steps.size(), 2u);

  const std::string status = p.status();
  p.button("Discard").click();
  EXPECT_FALSE(p.m->find("[data-key=review]"));
  EXPECT_EQ(p.status(), status);  // untouched
  EXPECT_TRUE(p.recorder().peek().name.empty());
  p.start("Next");
  p.record(CreateQueue{"q"});
  p.stop();
  // The new review has a row 1 as well, where the editor was open before. Neither that editor nor
  // its error may turn up again.
  EXPECT_EQ(p.review_error(), "none");
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  EXPECT_EQ(p.m->get("[data-key=review] .db-create-row input").attr("value"), "Next");

  // Removing the last step ends the review.
  p.row_button(1, "✕").click();
  EXPECT_FALSE(p.m->find("[data-key=review]"));
  EXPECT_TRUE(p.header_buttons().front() == "● Create scenario");
}

// Buttons are drawn for the rows of one render, but a click may arrive after the list has shrunk.
// Each handler must therefore check its row against the current steps.
TEST(TestsPanelRecording, AClickOnARowThatIsGoneDoesNothing) {
  Panel p;
  p.start("Gone");
  p.record(CreateQueue{"a"});
  p.record(CreateQueue{"b"});
  p.stop();
  // Reads the handler's id from the button instead of clicking it, so the test can send the click
  // itself later on.
  auto handler = [&](std::size_t row, std::string_view label) {
    return *p.row_button(row, label).attr("data-on-click");
  };
  // All taken from the same render, while both rows still exist.
  const std::string remove_2 = handler(2, "✕"), edit_2 = handler(2, "✎"), down_1 = handler(1, "▼");
  // Clicks that reach the app before the re-render of the first one.
  for (const auto& h : {remove_2, remove_2, edit_2, down_1})
    p.m->app().on_message(Json{{"t", "ev"}, {"h", h}, {"e", {{"type", "click"}}}}.dump());
  // Settled only after all four messages. The first removes b; the second remove and the edit then
  // aim at a row 2 that is gone, and ▼ on row 1 has nothing below to swap with. That leaves a
  // alone, with no editor open.
  p.m->settle();
  EXPECT_EQ(p.recorder().peek().steps, (std::vector<Step>{CreateQueue{"a"}}));
  EXPECT_FALSE(p.m->find(".scenario-step-editor"));
  EXPECT_EQ(p.texts(".scenario-review-row .scenario-step-num"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace corvane::screens
