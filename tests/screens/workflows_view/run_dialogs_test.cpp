// The two run dialogs as the project window hosts them: shown while their state is set,
// closed without side effects, a confirm held back by the gate, the gate's repair, the
// run detail's flush and the setup buttons.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "handlers/local_services.h"
#include "core/json.h"
#include "window_state/main_context.h"
#include "screens/setup_actions/setup_buttons.h"
#include "screens/run_detail/run_detail_inputs.h"
#include "screens/workflows_view/workflows_view.h"
#include "support/test_support.h"
#include "../screens_support.h"
#include "ui/testing.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::read_file;
using corvane::testing::settle_until;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using ui::testing::Mounted;

namespace {

// Both pointers carry results out of the mounted tree: Host writes through them, and the test
// reads them afterwards. The defaulted comparison looks at the pointers and not at what they point
// to, so filling them leaves the props equal.
struct HostProps {
  std::string workspace;
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  std::shared_ptr<ui::Scope*> scope_out;
  bool operator==(const HostProps&) const = default;
};

// Hosts the dialogs with a context of its own. The context is copied out to the test, and the
// tests rely on copies sharing their signals: a value set through the copy shows up in the mounted
// dialogs.
ui::Element Host(ui::Scope& cx, const HostProps& p) {
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  *p.scope_out = &cx;
  // run_dialogs receives only the workspace path, so the context has to reach the dialogs from
  // here.
  cx.provide_context(ctx);
  return ui::div().id("app")(ui::div().id("log-panel"), screens::run_dialogs(p.workspace));
}

// A workflow whose connection's setting is empty and whose blob connection still names a
// cloud account: the gate has a default to fill and a redirect.
struct Project {
  // Declaration order matters: xdg reads config.path() while it is being built, so config must
  // come before it. Destruction runs the other way, so the variable's guard goes before the folder
  // it names.
  TempDir dir;
  TempDir config;
  corvane::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  Project() {
    // The account key in the blob setting doubles as a marker: a later test searches the rendered
    // HTML for it to prove that the gate doesn't show it.
    write_file(dir / "local.settings.json",
               R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
                   "serviceBus_connectionString": "",
                   "AzureBlob_connectionString": "DefaultEndpointsProtocol=https;AccountName=ordersprod;AccountKey=c2VjcmV0;EndpointSuffix=core.windows.net"}})");
    // The link between a workflow and its settings: an action names a connection, and the
    // connection names its setting through @appsetting. A changed name in one of the three files
    // breaks the chain that the gate follows.
    write_file(dir / "connections.json", R"JSON({"serviceProviderConnections": {
      "serviceBus": {"parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
                     "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
      "AzureBlob": {"parameterValues": {"connectionString": "@appsetting('AzureBlob_connectionString')"},
                    "serviceProvider": {"id": "/serviceProviders/AzureBlob"}}}})JSON");
    fs::create_directories(dir / "receive-order");
    // Each connection is used by one action, so both settings count for this workflow. The
    // trigger's name and type are repeated in dialog_state().
    write_file(dir / "receive-order" / "workflow.json", R"({"definition": {
      "triggers": {"manual": {"type": "Request", "kind": "Http"}},
      "actions": {
        "send": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"connectionName": "serviceBus", "operationId": "sendMessage"}}},
        "save": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"connectionName": "AzureBlob", "operationId": "uploadBlob"}}}}},
      "kind": "Stateful"})");
  }
  std::string workspace() const { return dir.path().string(); }
};

// The members are built in order, and the mount needs the three before it. On destruction the
// mounted tree goes first, while the project folder and the environment variable are still in
// place.
struct Window {
  Project project;
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::shared_ptr<ui::Scope*> scope_out = std::make_shared<ui::Scope*>(nullptr);
  std::unique_ptr<Mounted> m = Mounted::mount(Host, HostProps{project.workspace(), ctx_out, scope_out});
  // Valid only once Host has rendered, since the optional is empty until then. The initializer of
  // m mounts Host, so a finished Window can be used at once.
  MainContext& ctx() { return **ctx_out; }
  // Puts the numeric log level in front of each text, so one comparison covers both: the expected
  // lines below start with 1 for ordinary messages and 3 for failures.
  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    for (const auto& l : ctx().logs.peek()) out.push_back(std::to_string(static_cast<int>(l.level)) + " " + l.text);
    return out;
  }
};

// A named pipe in a file's place: a read of it waits until release(), which puts the
// file back and ends a read already waiting (at the pipe's end).
class HeldFile {
 public:
  // The members initialize in declaration order, so the text is read while the path still leads to
  // the regular file; reading it after the rename would block on the pipe. The rename replaces the
  // file in one step, so the path exists throughout.
  explicit HeldFile(fs::path file) : file_(std::move(file)), text_(read_file(file_)), kept_(file_.string() + ".held") {
    const fs::path pipe = file_.string() + ".pipe";
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A second name for the same pipe. release() renames the real file over the first name, and
    // from then on the pipe can be opened only through this one.
    fs::create_hard_link(pipe, kept_);
    fs::rename(pipe, file_);
  }
  // The writer thread captures this and the destructor removes kept_, so an object has to stay
  // where it was built.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // The text is written beside the file and renamed into place, so a new reader meets either the
  // pipe or the whole file, never half of it. Call it at most once: assigning to a thread that is
  // still joinable ends the program.
  void release() {
    const fs::path back = file_.string() + ".back";
    write_file(back, text_);
    fs::rename(back, file_);
    // Opening a pipe for writing blocks until someone opens it for reading, so this can't run on
    // the test's own thread. When a reader is waiting, both opens succeed, and the close with
    // nothing written gives that reader an empty result.
    writer_ = std::thread([this] {
      const int fd = ::open(kept_.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
      // Set even when the open failed, as the destructor's loop would otherwise never end.
      opened_ = true;
    });
  }
  // A joinable writer means that release() has already run, so the file is put back exactly once,
  // whether or not the test did it.
  ~HeldFile() {
    if (!writer_.joinable()) release();
    // The writer waits for a reader: this one, when the program's read never came.
    while (!opened_) {
      // O_NONBLOCK lets this open return without a writer. One try may not be enough, because the
      // writer may reach its own open only after this end is closed again, hence the loop.
      const int fd = ::open(kept_.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::yield();
    }
    // The thread uses kept_ and opened_, so it has to finish before the name is removed and the
    // members are destroyed.
    writer_.join();
    fs::remove(kept_);
  }

 private:
  fs::path file_;
  std::string text_;
  fs::path kept_;
  std::thread writer_;
  // Atomic because the writer thread sets it while the destructor polls it from another thread.
  std::atomic<bool> opened_{false};
};

// Matches the workflow that Project writes. The body is compared again after a cancel, a timeout
// or a confirm, so the tests can tell whether it was carried along unchanged.
RunDialogState dialog_state() {
  return RunDialogState{.workflow = "receive-order",
                        .trigger_name = "manual",
                        .trigger_kind = "Request",
                        .body = "{\"orderId\": 7}",
                        .blob_container = std::nullopt,
                        .sb_queue = std::nullopt};
}

}  // namespace

// The run dialog and the gate use the same element ids: .btn-small cancels and .btn-run confirms
// in whichever is open. The tests below therefore tell the two apart by their state signals and
// header texts, not by the selectors.
TEST(RunDialogs, ShownWhileTheStateIsSetAndClosedByCancel) {
  Window w;
  EXPECT_FALSE(w.m->find("#run-dialog"));
  w.ctx().run_dialog.set(dialog_state());
  w.m->settle();
  EXPECT_EQ(w.m->get("#run-dialog-header h3").text(), "▶  receive-order");
  EXPECT_EQ(w.m->get("#run-dialog-textarea").attr("value"), "{\"orderId\": 7}");
  w.m->get("#run-dialog-footer .btn-small").click();
  EXPECT_FALSE(w.ctx().run_dialog.peek());
  EXPECT_FALSE(w.m->find("#run-dialog"));
  EXPECT_TRUE(w.ctx().logs.peek().empty());
}

TEST(RunDialogs, AConfirmOfAWorkflowNotReadyOpensTheGateAndStartsNothing) {
  Window w;
  w.ctx().run_dialog.set(dialog_state());
  w.m->settle();
  // Edits the body from 7 to 8 before the confirm, so the later check proves that the gate
  // receives the text as typed and not the one the dialog opened with.
  w.m->get("#run-dialog-textarea").input("{\"orderId\": 8}");
  w.m->get("#run-dialog-footer .btn-run").click();
  // The check's result arrives after the click has returned, so the test settles until the gate's
  // state is set instead of reading it at once.
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.ctx().run_gate.peek().has_value(); }));
  EXPECT_FALSE(w.ctx().run_dialog.peek());
  ASSERT_TRUE(w.ctx().run_gate.peek());
  EXPECT_EQ(w.ctx().run_gate.peek()->body, "{\"orderId\": 8}");
  EXPECT_TRUE(w.ctx().running_workflows.peek().empty());
  EXPECT_TRUE(w.ctx().logs.peek().empty());
  // One dialog box: the gate.
  ASSERT_EQ(w.m->find_all("#run-dialog").size(), 1u);
  EXPECT_EQ(w.m->get("#run-dialog-header h3").text(), "⚠  'receive-order' isn't ready to run locally");
  // The project's settings do contain this key, so its absence shows that the gate names the
  // problem without printing the connection string.
  EXPECT_EQ(w.m->html().find("c2VjcmV0"), std::string::npos);

  // Cancel: no file changes, no line.
  const std::string before = read_file(w.project.dir / "local.settings.json");
  w.m->get("#run-dialog-footer .btn-small").click();
  EXPECT_FALSE(w.ctx().run_gate.peek());
  EXPECT_FALSE(w.m->find("#run-dialog"));
  EXPECT_EQ(read_file(w.project.dir / "local.settings.json"), before);
  EXPECT_FALSE(fs::exists(w.project.dir / "connections.local.json"));
  EXPECT_TRUE(w.ctx().logs.peek().empty());
}

TEST(RunDialogs, SetUpLocalFilesRepairsWithTheFullValuesAndClosesTheGate) {
  Window w;
  w.ctx().run_dialog.set(dialog_state());
  w.m->settle();
  // Two clicks on one selector: this one confirms the run dialog and leads to the gate, and the
  // next one presses the gate's repair button. The wait between them is needed, or the second
  // click would hit the dialog that is still checking.
  w.m->get("#run-dialog-footer .btn-run").click();
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.ctx().run_gate.peek().has_value(); }));
  w.m->get("#run-dialog-footer .btn-run").click();
  ASSERT_TRUE(settle_until(*w.m, [&] { return !w.ctx().run_gate.peek(); }));
  EXPECT_FALSE(w.ctx().run_gate.peek());
  EXPECT_FALSE(w.m->find("#run-dialog"));
  Json v = (*parse_json(read_file(w.project.dir / "local.settings.json")))["Values"];
  EXPECT_EQ(v["AzureBlob_connectionString"], "UseDevelopmentStorage=true");
  // Checks only that the empty setting was filled, so the default text can change without breaking
  // this test. The blob setting above is pinned to the emulator's value.
  EXPECT_NE(v["serviceBus_connectionString"].get<std::string>(), "");
  EXPECT_TRUE(fs::exists(w.project.dir / "connections.local.json"));
  const auto lines = w.log_texts();
  // An assertion and not an expectation, because the checks below index up to lines[3]. The order
  // is fixed: filled settings, redirected settings, the connections file, then the summary.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "1 🔧 Filled local defaults in local.settings.json: serviceBus_connectionString");
  EXPECT_EQ(lines[1], "1 🔧 Redirected cloud endpoints → local: AzureBlob_connectionString");
  EXPECT_EQ(lines[2],
            "1 🔧 Ensured connections.local.json exists: " + (w.project.dir / "connections.local.json").string());
  EXPECT_TRUE(lines[3].starts_with("1 ✅ Local files updated.")) << lines[3];
  // Nothing was started.
  EXPECT_TRUE(w.ctx().running_workflows.peek().empty());
}

TEST(RunDialogs, AConfirmWaitsForTheProjectsFilesAndSaysWhenTheyTakeTooLong) {
  Window w;
  w.ctx().run_dialog.set(dialog_state());
  w.m->settle();
  // Taken only once the dialog is up, so the confirm's check is what meets the pipe. Declared
  // after the window, it is destroyed first, while the project folder still exists.
  HeldFile held(w.project.dir / "receive-order" / "workflow.json");
  w.m->get("#run-dialog-footer .btn-run").click();
  auto run = w.m->get("#run-dialog-footer .btn-run");
  EXPECT_EQ(run.text(), "⟳ Checking the project…");
  EXPECT_TRUE(run.attr("disabled"));
  ASSERT_TRUE(w.ctx().run_dialog.peek());
  EXPECT_TRUE(w.ctx().run_dialog.peek()->checking);
  // A second confirm meanwhile does nothing.
  const auto checking = w.ctx().run_dialog.peek();
  run.click();
  EXPECT_EQ(w.ctx().run_dialog.peek(), checking);
  EXPECT_FALSE(w.ctx().run_gate.peek());

  // Moves ahead by the full limit that the message names, 15 s, while the read is still held by
  // the pipe. The file therefore can't answer first.
  w.m->advance(std::chrono::seconds(15));
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.m->find(".run-dialog-check-failed").has_value(); }));
  EXPECT_EQ(w.m->get(".run-dialog-check-failed").text(),
            "⚠ The project's files could not be checked: it took longer than 15 s. Nothing was run.");
  EXPECT_EQ(w.m->get("#run-dialog-footer .btn-run").text(), "▶  Run");
  EXPECT_FALSE(w.m->get("#run-dialog-footer .btn-run").attr("disabled"));
  // The dialog stays open with its body after the timeout, so the user can confirm again without
  // typing it anew.
  EXPECT_EQ(w.m->get("#run-dialog-textarea").attr("value"), "{\"orderId\": 7}");
  EXPECT_FALSE(w.ctx().run_gate.peek());
  EXPECT_TRUE(w.ctx().running_workflows.peek().empty());
  EXPECT_TRUE(w.ctx().logs.peek().empty());

  // Once the file answers, the late check goes nowhere; a confirm again is checked anew.
  held.release();
  // The path leads to the regular file again, so this check can finish and finds the same unready
  // workflow as in the tests above. The first check's read gets only the empty end of the pipe.
  w.m->get("#run-dialog-footer .btn-run").click();
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.ctx().run_gate.peek().has_value(); }));
  EXPECT_FALSE(w.ctx().run_dialog.peek());
  EXPECT_EQ(w.ctx().run_gate.peek()->body, "{\"orderId\": 7}");
  EXPECT_TRUE(w.ctx().logs.peek().empty());
}

TEST(RunDialogs, SetUpLocalFilesWaitsForItsWritesAndSaysWhenTheyTakeTooLong) {
  Window w;
  w.ctx().run_dialog.set(dialog_state());
  w.m->settle();
  w.m->get("#run-dialog-footer .btn-run").click();
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.ctx().run_gate.peek().has_value(); }));
  const fs::path settings = w.project.dir / "local.settings.json";
  // Optional so that the hold can end in the middle of the test by reset(). It is filled only
  // after the gate is open, because the check before it may need to read the same settings.
  std::optional<HeldFile> held;
  held.emplace(settings);
  w.m->get("#run-dialog-footer .btn-run").click();
  auto fix = w.m->get("#run-dialog-footer .btn-run");
  EXPECT_EQ(fix.text(), "⟳ Setting up local files…");
  EXPECT_TRUE(fix.attr("disabled"));
  fix.click();  // a second click does nothing
  ASSERT_TRUE(w.ctx().run_gate.peek());
  EXPECT_TRUE(w.ctx().run_gate.peek()->fixing);
  EXPECT_TRUE(w.ctx().logs.peek().empty());

  w.m->advance(std::chrono::seconds(15));
  // Unlike the run dialog, which stays open and shows its timeout inside, the gate closes at the
  // limit and reports in the log at level 3.
  ASSERT_TRUE(settle_until(*w.m, [&] { return !w.ctx().run_gate.peek(); }));
  EXPECT_EQ(w.log_texts(),
            (std::vector<std::string>{
                "3 ❌ Local files could not be set up: it took longer than 15 s — the run stays blocked. A write still "
                "under way may land later: check local.settings.json and connections.local.json, then run the "
                "workflow again."}));
  EXPECT_FALSE(w.m->find("#run-dialog"));
  // The late outcome writes no line.
  held.reset();
  // The file's appearance proves that the late repair really went on. Only then does the unchanged
  // count of one log line mean that its outcome was dropped, rather than not yet there.
  ASSERT_TRUE(settle_until(*w.m, [&] { return fs::exists(w.project.dir / "connections.local.json"); }));
  w.m->settle();
  EXPECT_EQ(w.ctx().logs.peek().size(), 1u);
  EXPECT_TRUE(w.ctx().running_workflows.peek().empty());
}

// Without a selection only the two visible lists are emptied: the names with runs stay at two and
// no cutoff is recorded. With "a" selected, that name also leaves the set and gets a cutoff, while
// "b" stays.
TEST(FlushRuns, ClearsTheListsAndCutsTheSelectedWorkflowsHistory) {
  Window w;
  w.ctx().runs.set({RunItem{}});
  w.ctx().run_actions.set({ActionItem{}});
  w.ctx().workflows_with_runs.set({"a", "b"});
  screens::flush_runs(w.ctx());
  EXPECT_TRUE(w.ctx().runs.peek().empty());
  EXPECT_TRUE(w.ctx().run_actions.peek().empty());
  EXPECT_EQ(w.ctx().workflows_with_runs.peek().size(), 2u);
  EXPECT_TRUE(w.ctx().flush_cutoffs.peek().empty());

  w.ctx().selected_workflow.set("a");
  screens::flush_runs(w.ctx());
  EXPECT_EQ(w.ctx().workflows_with_runs.peek(), (NameSet{"b"}));
  ASSERT_TRUE(w.ctx().flush_cutoffs.peek().contains("a"));
  const std::string first = w.ctx().flush_cutoffs.peek().at("a");
  // Cutoffs are strings and are compared as text below. Waiting more than a second makes the two
  // differ even if they resolve whole seconds only.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  screens::flush_runs(w.ctx());
  EXPECT_GT(w.ctx().flush_cutoffs.peek().at("a"), first);
}

TEST(SetupButtons, StubbingMissingKeysDetectsTheStateAgain) {
  Window w;
  // Replaces the settings that Project wrote, which already hold both keys, so that the two really
  // are missing.
  write_file(w.project.dir / "local.settings.json",
             R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  ui::Scope* scope = *w.scope_out;
  auto h =
      screens::setup_button_handles(w.ctx(), w.project.workspace(), std::nullopt,
                                    [scope](std::function<rt::awaitable<void>()> t) { scope->spawn(std::move(t)); });
  screens::auto_stub_missing_keys(h, {"serviceBus_connectionString", "AzureBlob_connectionString"});
  // The state starts out unset, so a value here means that detection ran. The file is read right
  // after this wait, which relies on the stubs being written before the detection.
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.ctx().setup_state.peek().has_value(); }));
  Json v = (*parse_json(read_file(w.project.dir / "local.settings.json")))["Values"];
  EXPECT_TRUE(v.contains("serviceBus_connectionString"));
  EXPECT_TRUE(v.contains("AzureBlob_connectionString"));
  EXPECT_TRUE(w.ctx().setup_state.peek().has_value());
}

TEST(SetupButtons, LinkDialogSettingsViewAndNoAutoDetectWithoutALink) {
  Window w;
  // No link and no function to start tasks with, so the calls below have to do their work directly
  // on the context's signals. Auto-detection without a link leaves no log line.
  auto h = screens::setup_button_handles(w.ctx(), w.project.workspace(), std::nullopt, {});
  screens::open_link_dialog(h);
  EXPECT_TRUE(w.ctx().link_dialog_open.peek());
  screens::open_settings_view(h);
  EXPECT_EQ(w.ctx().view.peek(), MainView::Settings);
  EXPECT_TRUE(w.ctx().opened_views.peek().contains(MainView::Settings));
  screens::auto_detect_from_azure(h);
  w.m->settle();
  EXPECT_TRUE(w.ctx().logs.peek().empty());
}

TEST(SetupButtons, FixLocalStoragePointsTheSettingAtTheEmulator) {
  Window w;
  // Starts from a cloud account, so the final value can come only from the fix and not from the
  // settings Project wrote.
  write_file(
      w.project.dir / "local.settings.json",
      R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "DefaultEndpointsProtocol=https;AccountName=x;AccountKey=k;EndpointSuffix=core.windows.net"}})");
  ui::Scope* scope = *w.scope_out;
  auto h =
      screens::setup_button_handles(w.ctx(), w.project.workspace(), std::nullopt,
                                    [scope](std::function<rt::awaitable<void>()> t) { scope->spawn(std::move(t)); });
  screens::fix_local_storage(h);
  ASSERT_TRUE(settle_until(*w.m, [&] { return w.ctx().setup_state.peek().has_value(); }));
  EXPECT_EQ(w.log_texts(), (std::vector<std::string>{"1 ✅ AzureWebJobsStorage → UseDevelopmentStorage=true"}));
  Json v = (*parse_json(read_file(w.project.dir / "local.settings.json")))["Values"];
  EXPECT_EQ(v["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
}

TEST(SetupButtons, FixLocalStorageReportsAFailureAndKeepsTheState) {
  Window w;
  // With no settings file the fix can't succeed, which is the simplest way to force the failure
  // path.
  fs::remove(w.project.dir / "local.settings.json");
  ui::Scope* scope = *w.scope_out;
  auto h =
      screens::setup_button_handles(w.ctx(), w.project.workspace(), std::nullopt,
                                    [scope](std::function<rt::awaitable<void>()> t) { scope->spawn(std::move(t)); });
  screens::fix_local_storage(h);
  // Waits for a log line and not for setup_state as the tests above do: on failure the state stays
  // unset, so waiting for it would run out.
  ASSERT_TRUE(settle_until(*w.m, [&] { return !w.ctx().logs.peek().empty(); }));
  const auto lines = w.log_texts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("3 Failed: ")) << lines[0];
  EXPECT_FALSE(w.ctx().setup_state.peek().has_value());
}

// Begins with nothing selected, where the workflow, path and logs are empty and nothing is live.
// It then fills the signals and asks again, as the inputs are computed from the context at the
// time of the call.
TEST(RunDetailInputs, FromTheSelectionAndTheWindowState) {
  Window w;
  auto none = screens::run_detail_inputs(w.ctx(), w.project.workspace());
  EXPECT_FALSE(none.workflow);
  EXPECT_FALSE(none.definition_path);
  EXPECT_TRUE(none.workflow_logs.empty());
  EXPECT_FALSE(none.live);

  WorkflowItem item;
  item.name = "receive-order";
  item.error = "Connection serviceBus is missing";
  w.ctx().workflows.set({item});
  w.ctx().selected_workflow.set("receive-order");
  w.ctx().running_workflows.set({"receive-order"});
  w.ctx().service(ServiceKey::Azurite).status.set(ServiceStatus::Running);
  w.ctx().service(ServiceKey::FuncHost).status.set(ServiceStatus::Starting);
  push_log(w.ctx().logs, "Triggering: receive-order", LogLevel::Info);
  push_log(w.ctx().logs, "other line", LogLevel::Info);
  // The log filter matches the name as plain text inside the line, so "receive-orders" counts as a
  // hit for "receive-order". Two of the three lines remain, and this one becomes index 1.
  push_log(w.ctx().logs, "[receive-orders] inside a longer word", LogLevel::Info);
  auto in = screens::run_detail_inputs(w.ctx(), w.project.workspace());
  EXPECT_EQ(in.workflow, "receive-order");
  EXPECT_EQ(in.definition_path, (w.project.dir / "receive-order" / "workflow.json").string());
  EXPECT_TRUE(in.live);
  EXPECT_EQ(in.health_error, "Connection serviceBus is missing");
  ASSERT_EQ(in.workflow_logs.size(), 2u);
  EXPECT_EQ(in.workflow_logs[1].text, "[receive-orders] inside a longer word");
  // One service running and one starting: not ready as a whole, yet reported as starting.
  EXPECT_FALSE(in.services_ready);
  EXPECT_TRUE(in.services_starting);
  EXPECT_EQ(in.workflow_count, 1u);

  // A selection the list doesn't know has no health text.
  w.ctx().selected_workflow.set("gone");
  // The health text comes from the list entry with the selected name. "gone" has no entry, so the
  // result is empty and doesn't keep the previous workflow's error.
  EXPECT_FALSE(screens::run_detail_inputs(w.ctx(), w.project.workspace()).health_error);
}
