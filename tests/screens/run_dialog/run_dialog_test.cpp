// The Run dialog: the way each trigger kind and binding is fired (the same as the run's
// dispatch), the body area of each way, what confirming hands over, and closing.
#include <gtest/gtest.h>

#include <memory>

#include "screens/run_dialog/run_dialog.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

using ui::testing::Mounted;

// What the dialog handed to its caller. The callbacks hold a reference to it, so each test
// declares it before the mounted dialog and it outlives them.
struct Seen {
  int closed = 0;
  // Each pair is the queue, then the body, in the order the confirm callback receives them.
  std::vector<std::pair<std::string, std::string>> confirmed;
};

// Props whose callbacks only record. Nothing closes or unmounts the dialog in response, so one
// mounted dialog can be clicked several times.
RunDialogProps props(Seen& seen, std::string kind, std::optional<std::string> container = std::nullopt,
                     std::optional<std::string> queue = std::nullopt, std::string body = "{\"id\": 1}") {
  return RunDialogProps{.workflow = "orders",
                        .trigger_kind = std::move(kind),
                        .body = std::move(body),
                        .blob_container = std::move(container),
                        .sb_queue = std::move(queue),
                        .on_confirm = [&seen](std::string q, std::string b) { seen.confirmed.emplace_back(q, b); },
                        .on_close = [&seen] { ++seen.closed; }};
}

// One row of the table: the trigger's kind and bindings, then what the dialog must show and pass
// for them.
struct WayCase {
  const char* name;
  const char* kind;
  std::optional<std::string> container;
  std::optional<std::string> queue;
  const char* label;
  const char* hint_start;
  const char* field_label;  // empty: no text field
  // Empty unless the message goes to a queue, even when the workflow names one.
  const char* queue_passed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class Ways : public ::testing::TestWithParam<WayCase> {};

TEST_P(Ways, LabelHintBodyAreaAndWhatConfirmPasses) {
  const auto& c = GetParam();
  Seen seen;
  auto m = Mounted::mount(RunDialog, props(seen, c.kind, c.container, c.queue));
  EXPECT_EQ(m->get("#run-dialog-header h3").text(), "▶  orders");
  // Only the start is compared, which leaves the rest of the hint free to change; the full text is
  // printed on failure.
  EXPECT_TRUE(m->get(".dialog-hint").text().starts_with(c.hint_start)) << m->get(".dialog-hint").text();
  EXPECT_EQ(m->get("#run-dialog-footer .btn-run").text(), c.label);
  EXPECT_EQ(m->get("#run-dialog-footer .btn-small").text(), "Cancel");
  if (std::string(c.field_label).empty()) {
    EXPECT_FALSE(m->find("#run-dialog-textarea"));
  } else {
    auto area = m->get("#run-dialog-textarea");
    EXPECT_EQ(area.attr("spellcheck"), "false");
    bool labelled = false;
    // The body area can hold several labels, as a queue case also shows "Input queue", so one
    // match among them is enough.
    for (auto& l : m->find_all("#run-dialog-body .dialog-label")) labelled |= l.text() == c.field_label;
    EXPECT_TRUE(labelled) << m->html();
  }
  m->get("#run-dialog-footer .btn-run").click();
  ASSERT_EQ(seen.confirmed.size(), 1u);
  EXPECT_EQ(seen.confirmed[0].first, c.queue_passed);
  // The body is passed on even in the ways that show no text field.
  EXPECT_EQ(seen.confirmed[0].second, "{\"id\": 1}");
  EXPECT_EQ(seen.closed, 0);  // the caller decides
}

// The rows fix the precedence: a container wins over the kind, a request or schedule kind wins
// over a queue, and a queue counts only for the remaining kinds. For example, "Http" with both
// "incoming" and "orders-in" is watched and passes an empty queue. Row names become part of the
// test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ways,
    ::testing::Values(
        WayCase{"request_any_case", "rEqUeSt", {}, {}, "▶  Run", "HTTP Request trigger", "Request body (JSON)", ""},
        WayCase{"http", "Http", {}, {}, "▶  Run", "HTTP Request trigger", "Request body (JSON)", ""},
        // A request trigger is posted whatever queue its workflow also names.
        WayCase{
            "http_with_queue", "Request", {}, "orders-in", "▶  Run", "HTTP Request trigger", "Request body (JSON)", ""},
        WayCase{"recurrence", "Recurrence", {}, {}, "▶  Run", "Recurrence trigger", "", ""},
        WayCase{"schedule_with_queue", "schedule", {}, "orders-in", "▶  Run", "Recurrence trigger", "", ""},
        WayCase{"blob", "ServiceProvider", "incoming", {}, "👁 Watch", "Blob trigger", "", ""},
        WayCase{"blob_before_http", "Http", "incoming", "orders-in", "👁 Watch", "Blob trigger", "", ""},
        WayCase{"queue",
                "ServiceProvider",
                {},
                "orders-in",
                "📨 Send",
                "Service Bus trigger",
                "Message body (JSON)",
                "orders-in"},
        WayCase{"unknown_with_queue",
                "ApiConnection",
                {},
                "orders-in",
                "📨 Send",
                "Service Bus trigger",
                "Message body (JSON)",
                "orders-in"},
        // Nothing can be fired: the dialog says so rather than promising a /run.
        WayCase{"unknown_without_queue", "ApiConnection", {}, {}, "▶  Run", "No input queue was found", "", ""},
        WayCase{
            "service_provider_unresolved", "ServiceProvider", {}, {}, "▶  Run", "No input queue was found", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixed cases pin the expected results; the loop then compares the dialog's choice with the
// dispatch's for 4 kinds × 2 × 2 = 16 combinations. Without the fixed cases, both functions could
// drift together unnoticed.
TEST(RunDialogWay, AgreesWithTheDispatchOrder) {
  EXPECT_EQ(run_dialog_way("Request", false, true), TriggerWay::HttpPost);
  EXPECT_EQ(run_dialog_way("Recurrence", false, true), TriggerWay::RunOperation);
  EXPECT_EQ(run_dialog_way("Request", true, true), TriggerWay::BlobWatch);
  EXPECT_EQ(run_dialog_way("ServiceProvider", false, true), TriggerWay::ServiceBus);
  EXPECT_EQ(run_dialog_way("ServiceProvider", false, false), TriggerWay::NoQueue);
  for (auto kind : {"Request", "Recurrence", "ServiceProvider", "ApiConnection"}) {
    for (bool c : {false, true}) {
      for (bool q : {false, true}) {
        EXPECT_EQ(run_dialog_way(kind, c, q),
                  trigger_way(c, std::string_view(kind) == "Recurrence", std::string_view(kind) == "Request", q));
      }
    }
  }
}

TEST(RunDialog, WatchModeShowsTheContainerAndItsInstructions) {
  Seen seen;
  auto m = Mounted::mount(RunDialog, props(seen, "ServiceProvider", "incoming"));
  EXPECT_EQ(m->get(".dialog-blob-info .dialog-label").text(), "Trigger container");
  EXPECT_EQ(m->get(".dialog-blob-container").text(), "📦 incoming");
  // The element's text includes that of its children, so the container name appears inside the
  // sentence although it has an element of its own.
  EXPECT_EQ(m->get(".dialog-blob-instructions").text(),
            "Upload a file to incoming via the DB panel → Blobs tab, then click Watch. corvane will poll until the "
            "workflow run appears.");
  EXPECT_EQ(m->get(".dialog-blob-instructions strong").text(), "incoming");
}

TEST(RunDialog, SendModeShowsTheQueue) {
  Seen seen;
  auto m = Mounted::mount(RunDialog, props(seen, "ServiceProvider", std::nullopt, "orders-in"));
  EXPECT_EQ(m->get(".dialog-blob-info .dialog-label").text(), "Input queue");
  // The queue is shown with the same class as a container; the label and the icon tell them apart.
  EXPECT_EQ(m->get(".dialog-blob-container").text(), "📨 orders-in");
}

TEST(RunDialog, ScheduleModeExplainsThatNoBodyIsNeeded) {
  Seen seen;
  auto m = Mounted::mount(RunDialog, props(seen, "Recurrence"));
  auto spans = m->find_all(".dialog-no-body span");
  // The count is asserted before indexing, because an ASSERT ends the test while an EXPECT would
  // go on to read past the end.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text(), "⏱ This workflow is schedule-triggered.");
  EXPECT_EQ(spans[1].text(), "No request body is required — click Run to fire it.");
}

// Text that does not parse as JSON is still handed over exactly as typed, so any check of the body
// is left to the caller.
TEST(RunDialog, AnEditedBodyIsPassedUncheckedWithTheQueue) {
  Seen seen;
  auto m = Mounted::mount(RunDialog, props(seen, "ServiceProvider", std::nullopt, "orders-in"));
  m->get("#run-dialog-textarea").input("not json {");
  // The value follows the input event, which shows the edit reached the dialog's state before Run
  // is clicked.
  EXPECT_EQ(m->get("#run-dialog-textarea").attr("value"), "not json {");
  m->get("#run-dialog-footer .btn-run").click();
  ASSERT_EQ(seen.confirmed.size(), 1u);
  EXPECT_EQ(seen.confirmed[0], (std::pair<std::string, std::string>{"orders-in", "not json {"}));
}

TEST(RunDialog, BackdropCrossCancelAndEscapeClose) {
  Seen seen;
  auto m = Mounted::mount(RunDialog, props(seen, "Request"));
  // The backdrop stands beside the dialog, not around it.
  EXPECT_TRUE(m->find("#dialog-backdrop"));
  // If the dialog were nested in the backdrop, a click inside it could bubble up and close it.
  EXPECT_FALSE(m->find("#dialog-backdrop #run-dialog"));
  EXPECT_EQ(m->get("#run-dialog").attr("aria-modal"), "true");
  m->get("#dialog-backdrop").click();
  m->get("#run-dialog-header .btn-icon").click();
  m->get("#run-dialog-footer .btn-small").click();
  ui::Event other;
  other.key = "a";
  m->get("#run-dialog-textarea").fire("keydown", other);
  // Backdrop, cross and Cancel each count once; the "a" key typed in the text field adds nothing.
  EXPECT_EQ(seen.closed, 3);
  ui::Event esc;
  esc.key = "Escape";
  // Escape is fired on the text field, so it has to close the dialog while the user is typing
  // there.
  m->get("#run-dialog-textarea").fire("keydown", esc);
  EXPECT_EQ(seen.closed, 4);
  EXPECT_TRUE(seen.confirmed.empty());
}

// The dialog's body is its own from the first render: a later body from the caller does
// not replace what the user is editing.
struct HostProps {
  ui::Signal<std::string> body;
  Seen* seen;
  bool operator==(const HostProps&) const = default;
};

// Reads the signal while rendering, so setting it later offers the dialog a new body through its
// props.
ui::Element Host(ui::Scope&, const HostProps& p) {
  return run_dialog(props(*p.seen, "Request", std::nullopt, std::nullopt, p.body.get()));
}

// The edit comes before the new offer, and both the field and the confirmed body must keep it.
// Checking only the field would miss a confirm that takes the body from the props.
TEST(RunDialog, KeepsItsEditedBodyWhenTheOfferedBodyChanges) {
  Seen seen;
  ui::Signal<std::string> body(std::string("{\"a\": 1}"));
  auto m = Mounted::mount(Host, HostProps{body, &seen});
  m->get("#run-dialog-textarea").input("{\"mine\": true}");
  body.set("{\"b\": 2}");
  // Lets the pending render finish; otherwise the check could pass before the new body had
  // arrived.
  m->settle();
  EXPECT_EQ(m->get("#run-dialog-textarea").attr("value"), "{\"mine\": true}");
  m->get("#run-dialog-footer .btn-run").click();
  ASSERT_EQ(seen.confirmed.size(), 1u);
  EXPECT_EQ(seen.confirmed[0].second, "{\"mine\": true}");
}


// A confirmed dialog while its project's files are checked, then after a check that could
// not be made: the body the user typed stays the dialog's own throughout.
struct CheckHostProps {
  ui::Signal<bool> checking;
  ui::Signal<std::string> failure;
  Seen* seen;
  bool operator==(const CheckHostProps&) const = default;
};

// Starts from the ordinary request props and adds the two check states, read while rendering so
// that the test can change them on a mounted dialog.
ui::Element CheckHost(ui::Scope&, const CheckHostProps& p) {
  RunDialogProps d = props(*p.seen, "Request");
  d.checking = p.checking.get();
  d.check_failure = p.failure.get();
  return run_dialog(std::move(d));
}

// Walks one dialog through editing, checking, a failed check and a second try, so that the typed
// body is seen to survive each step.
TEST(RunDialog, WhileTheConfirmIsCheckedItSaysSoAndTakesNoSecondConfirm) {
  Seen seen;
  ui::Signal<bool> checking(false);
  ui::Signal<std::string> failure(std::string{});
  auto m = Mounted::mount(CheckHost, CheckHostProps{checking, failure, &seen});
  m->get("#run-dialog-textarea").input("{\"mine\": true}");
  EXPECT_FALSE(m->get("#run-dialog-textarea").attr("readonly"));
  checking.set(true);
  m->settle();
  auto run = m->get("#run-dialog-footer .btn-run");
  EXPECT_EQ(run.text(), "⟳ Checking the project…");
  // The whole class attribute is compared, so a class added or dropped while checking fails here.
  EXPECT_EQ(run.class_attr(), "btn btn-run btn-small");
  EXPECT_TRUE(run.attr("disabled"));
  // The field turns read-only instead of disappearing, and what was typed stays visible.
  EXPECT_TRUE(m->get("#run-dialog-textarea").attr("readonly"));
  EXPECT_EQ(m->get("#run-dialog-textarea").attr("value"), "{\"mine\": true}");
  EXPECT_FALSE(m->find(".run-dialog-check-failed"));
  run.click();
  // The click lands on a disabled button, so no confirm may be recorded while the check is still
  // going on.
  EXPECT_TRUE(seen.confirmed.empty());
  // Cancel still closes it.
  m->get("#run-dialog-footer .btn-small").click();
  EXPECT_EQ(seen.closed, 1);

  // Checking ends and the failure is set before settling, so the dialog is next examined with both
  // changes in place.
  checking.set(false);
  failure.set("The project's files could not be checked: it took longer than 15 s. Nothing was run.");
  m->settle();
  EXPECT_EQ(m->get(".run-dialog-check-failed").text(),
            "⚠ The project's files could not be checked: it took longer than 15 s. Nothing was run.");
  // The button is looked up again after the render, so the checks below read its current state.
  run = m->get("#run-dialog-footer .btn-run");
  EXPECT_EQ(run.text(), "▶  Run");
  EXPECT_FALSE(run.attr("disabled"));
  EXPECT_FALSE(m->get("#run-dialog-textarea").attr("readonly"));
  run.click();
  // Exactly one entry shows that the click made during the check was dropped and not kept for
  // later.
  ASSERT_EQ(seen.confirmed.size(), 1u);
  EXPECT_EQ(seen.confirmed[0].second, "{\"mine\": true}");
}

}  // namespace
}  // namespace corvane::screens
