// Confirming a run, firing its trigger and following it, against the stand-in management
// API (free port), npm azurite, the AMQP test broker and a recording notification service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "core/datetime.h"
#include "core/text.h"
#include "handlers/workflows/trigger_dispatch.h"
#include "platform/process.h"
#include "run_launch_support.h"
#include "services/storage/azurite_client.h"
#include "services/storage/azurite_peer.h"
#include "services/servicebus/sbus_support.h"
#include "services/workflows/management_base.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::act;
using testing::host_scenario;
using testing::Lines;
using testing::lines_of;
using testing::MgmtHost;
using testing::run_template;
using testing::TempDir;
using testing::write_file;

// Written as the project's local.settings.json before a test starts. It points storage at the
// emulator and names no Service Bus queue, so a test that needs one puts it in the request itself.
const char* kLocalSettings =
    R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","FUNCTIONS_WORKER_RUNTIME":"node"}})";

// The test thread is the only one here that runs ctx, and only inside run_until. A check made
// straight after a handler call therefore sees what that call did itself, before any task posted
// to ctx has gone on; settle or wait_for then lets the tasks proceed.
class RunTask : public ::testing::Test {
 protected:
  // The config home has to be private before the handlers touch the app config: confirmed bodies
  // are remembered there, and a body left by one test would otherwise turn up in the next one's
  // last_payload_for check.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows. The optional keeps a variable that was unset apart from one that was set to
    // nothing, and TearDown restores either state.
    old_config_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config_dir.path().c_str(), 1);
    // Settings, connections and one HTTP workflow are what the checks before a run read from disk.
    // With an empty connections.json, a workflow that names a connection counts as incomplete,
    // which the gate test relies on.
    write_file(ws / "logic_apps" / "local.settings.json", kLocalSettings);
    write_file(ws / "logic_apps" / "connections.json", "{}");
    write_file(ws / "logic_apps" / "orders" / "workflow.json", testing::http_workflow());
    // The follow gets short timings and a notifier that writes to notes. A test that needs other
    // limits or the desktop notifier changes h.options.follow before it confirms or builds a
    // request.
    h = testing::fresh_handles(ctx, active,
                               LiveFollowConfig{testing::quick_timing(), testing::recording_notifier(notes)});
    // The follow puts its runs and actions into the store's lists only for the workflow on show,
    // so checks on h.store.runs depend on this selection. Tests for other workflows select theirs
    // first.
    h.store.selected_workflow.set("orders");
  }
  // The management base and the environment belong to the whole process, so both are put back even
  // when the test never started a host.
  void TearDown() override {
    set_management_api_base(std::string(MANAGEMENT_API_BASE));
    if (old_config_) ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  // The base address depends on the port the host got, so the host is made first. Call this before
  // anything that contacts the API, and before add_route or requests_to, which go through the host
  // pointer.
  void start_host(const Json& scenario) {
    host = std::make_unique<MgmtHost>(scenario);
    set_management_api_base(host->base());
  }
  // Runs ctx until no spawned task is left, giving up after the limit. A count that is still zero
  // satisfies it at once, so it belongs after the call that spawns the work.
  bool settle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return testing::run_until(
        ctx, [&] { return *active == 0; }, limit);
  }
  // For acting in the middle of a task that is still going on, where settle would only return
  // after its end. The condition is tested on the test thread between steps of ctx.
  bool wait_for(const std::function<bool()>& f) { return testing::run_until(ctx, f, std::chrono::seconds(30)); }
  // The dialog's files are read off the UI thread: it shows while they are, then filled.
  bool dialog_read() {
    // The optional is tested before loading is read from it, since the dialog may not be open yet
    // when the first check is made.
    return wait_for([&] { return h.run_dialog.peek() && !h.run_dialog.peek()->loading; });
  }
  std::string wstext() const { return ws.path().string(); }
  // The requests the host got for a path, oldest first.
  std::vector<Json> requests_to(const std::string& path) const {
    // Matching is by prefix, so a query string does not matter and "/api/" collects all callbacks
    // at once. It also means that a path ending in "/runs" takes in the requests for those runs'
    // actions.
    std::vector<Json> out;
    for (const auto& r : host->requests())
      if (r["path"].get<std::string>().starts_with(path)) out.push_back(r);
    return out;
  }
  // Builds the request by hand, passing by the dialog and the readiness check of confirm_run. The
  // workflow is marked live here so that a test can see the task take the mark away. Queue,
  // container and the flags for the kind of trigger are left to the caller.
  RunRequest request(const std::string& workflow, const std::string& kind, const std::string& body) {
    RunRequest r;
    r.workflow = workflow;
    r.workspace = wstext();
    r.trigger_name = "manual";
    r.trigger_kind = kind;
    r.body = body;
    r.requested_at = format_rfc3339_utc(std::chrono::system_clock::now());
    // The handles in the request and those in the fixture lead to the same state, which is how
    // checks on h see what the task did. Tests that alter h.options do so before this copy is
    // taken.
    r.handles = h;
    h.store.live.update([&](auto& s) { s.insert(workflow); });
    return r;
  }
  void start(RunRequest r) {
    // The callable owns the request: start returns while the task may still be waiting, and its
    // parameter no longer exists by then.
    auto task = [r = std::move(r)] { return run_workflow_task(r); };
    spawn_bound(h.spawn, std::move(task));
  }

  TempDir ws, config_dir;
  std::optional<std::string> old_config_;
  boost::asio::io_context ctx;
  // Shared with the spawner inside h, which counts running tasks in it; settle waits for it to
  // come back to zero.
  std::shared_ptr<int> active = std::make_shared<int>(0);
  std::shared_ptr<testing::NotifyLog> notes = std::make_shared<testing::NotifyLog>();
  RunLaunchHandles h;
  // Declared last and so destroyed first: the host is gone before the handles and the io_context.
  // It stays null in tests that never reach the management API.
  std::unique_ptr<MgmtHost> host;
};

bool matches(const std::string& text, const std::string& pattern) {
  // The whole text has to match, not a part of it, so the patterns carry no anchors and a stray
  // suffix fails the check.
  return std::regex_match(text, std::regex(pattern));
}

// A private session bus with the recording notification service on it.
struct NotifyBus {
  TempDir dir;
  std::optional<platform::Child> daemon, recorder;
  // Filled by the first step that fails. ASSERT macros cannot be used in a constructor, so the
  // test checks this right after making the bus.
  std::string error;
  NotifyBus() {
    platform::Command bus;
    bus.program = "dbus-daemon";
    // With --nofork the daemon stays the process that was spawned, so killing the child really
    // ends it. --print-address=1 makes it write its address to standard output, where the
    // constructor reads it.
    bus.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    auto d = platform::spawn(bus);
    if (!d) {
      error = d.error();
      return;
    }
    daemon = std::move(*d);
    auto out = daemon->take_stdout();
    // Waits for the daemon to report its address. The variable has to be set before the recorder
    // starts and before the first notification is sent, as both find the bus through it.
    const std::string address = testing::read_first_line(out);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    platform::Command rec;
    rec.program = "/usr/bin/python3";
    rec.args = {testing::peer("notify_recorder.py").string(), (dir / "calls.jsonl").string()};
    auto r = platform::spawn(rec);
    if (!r) {
      error = r.error();
      return;
    }
    recorder = std::move(*r);
    auto rout = recorder->take_stdout();
    // The recorder prints this line once it is up. Going on without waiting for it could send the
    // notification to a bus where nothing takes it yet.
    if (testing::read_first_line(rout) != "ready") error = "the notification recorder did not start";
  }
  ~NotifyBus() {
    // The recorder goes first, then the bus it is connected to. A child that was never started,
    // because the constructor returned early, is an empty optional and is skipped; wait after the
    // kill reaps the process.
    for (auto* c : {&recorder, &daemon})
      if (*c) {
        (*c)->kill_group();
        (*c)->wait();
      }
  }
  // The recorder writes from another process, so the file is read again every 50 ms, up to 200
  // times, about 10 s in all. When the time is up the result may hold fewer calls than asked for,
  // and the caller has to check the size.
  std::vector<Json> calls(std::size_t at_least) const {
    std::vector<Json> out;
    for (int i = 0; i < 200; ++i) {
      // Each round reads the whole file again, so the calls of the round before have to go or they
      // would be counted twice.
      out.clear();
      const std::string text = testing::read_file(dir / "calls.jsonl");
      for (auto line : split(text, "\n"))
        if (!line.empty()) out.push_back(Json::parse(line));
      if (out.size() >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  }
};

TEST_F(RunTask, HttpRunFromConfirmToTheDesktopNotification) {
  NotifyBus bus;
  ASSERT_EQ(bus.error, "");
  // Takes the place of the recording notifier from SetUp and has to be in the options before the
  // confirm. notes stays empty in this test; the result is read from the bus instead.
  h.options.follow.notifier = desktop_run_notifier();
  start_host(host_scenario("orders", "Request",
                           run_template("Succeeded", Json::array({act("Compose", "Succeeded", 20, 60),
                                                                  act("Response", "Succeeded", 100, 40)}))));
  // Confirming closes the dialog once the check is through, and that can only be seen if one is
  // open beforehand.
  h.run_dialog.set(RunDialogState{.workflow = "orders", .trigger_name = "manual", .trigger_kind = "Request"});

  confirm_run(h, "orders", "manual", "Request", "", "{\n  \"id\": 1,\n  \"name\": \"x\"\n}", wstext());
  // The project's files are checked off the UI thread, the dialog saying so; a second
  // confirm meanwhile changes nothing.
  ASSERT_TRUE(h.run_dialog.peek());
  // ctx has not run since the confirm, so the outcome of the file check cannot have arrived and
  // the dialog must still be in this state.
  EXPECT_TRUE(h.run_dialog.peek()->checking);
  // A copy to compare with after the second confirm, whose body is "{}". That body must neither
  // change the dialog nor be sent: further down exactly one post is expected, with the first body.
  const auto checking = h.run_dialog.peek();
  confirm_run(h, "orders", "manual", "Request", "", "{}", wstext());
  EXPECT_EQ(h.run_dialog.peek(), checking);
  EXPECT_TRUE(h.logs.peek().empty());
  // Waits for the dialog to close and not for the tasks to end: the live mark checked below is set
  // from the confirm until the end of the follow, so after settle it would be gone.
  ASSERT_TRUE(wait_for([&] { return !h.run_dialog.peek(); }));
  EXPECT_EQ(h.run_dialog.peek(), std::nullopt);
  EXPECT_EQ(h.detail_tab.peek(), "Run");
  EXPECT_TRUE(h.store.live.peek().contains("orders"));
  EXPECT_TRUE(h.store.workflows_with_runs.peek().contains("orders"));
  EXPECT_TRUE(parse_rfc3339(h.store.cutoffs.peek().at("orders")).has_value());
  EXPECT_GT(h.trigger_times.peek().at("orders"), 1'700'000'000u);
  ASSERT_TRUE(settle());

  const auto lines = lines_of(h.logs);
  // Six lines: the trigger, the curl command, the run's start, one for each of the two actions,
  // and the summary. The indexes below depend on this count, hence the ASSERT.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], (std::pair<std::string, LogLevel>{"Triggering: orders", LogLevel::Info}));
  EXPECT_TRUE(lines[1].first.starts_with("$ curl -X POST \"" + host->origin() + "/api/orders/triggers/manual/invoke?"))
      << lines[1].first;
  // The signature in the callback address must not reach the console. The line has to end in the
  // mask, and the host's real value must not occur anywhere in it.
  EXPECT_TRUE(lines[1].first.ends_with("&sig=***\"")) << lines[1].first;
  EXPECT_EQ(lines[1].first.find("sig=test"), std::string::npos);
  EXPECT_EQ(lines[1].second, LogLevel::Info);
  EXPECT_EQ(lines[2], (std::pair<std::string, LogLevel>{"Run started: 08584000000000000001", LogLevel::Success}));
  // Durations differ from run to run, so the action lines are matched by pattern: whole
  // milliseconds here, seconds with one decimal in the summary.
  EXPECT_TRUE(matches(lines[3].first, R"(  \[orders\] ✅ Compose  \d+ms)")) << lines[3].first;
  EXPECT_TRUE(matches(lines[4].first, R"(  \[orders\] ✅ Response  \d+ms)")) << lines[4].first;
  EXPECT_TRUE(matches(lines[5].first, R"(Run complete — orders: 2 actions in \d+\.\ds)")) << lines[5].first;
  EXPECT_EQ(lines[5].second, LogLevel::Success);

  // The callback got the body as compact JSON.
  auto posts = requests_to("/api/orders/triggers/manual/invoke");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], "{\"id\":1,\"name\":\"x\"}");
  EXPECT_EQ(posts[0]["content_type"], "application/json");

  // The follow ended: the workflow is no longer live, the view holds its run.
  EXPECT_FALSE(h.store.live.peek().contains("orders"));
  ASSERT_EQ(h.store.runs.peek().size(), 1u);
  EXPECT_EQ(h.store.run_actions.peek().size(), 2u);
  // The body is remembered for the next dialog of this workflow in this workspace.
  EXPECT_EQ(last_payload_for(load_app_config(), wstext(), "orders"), "{\n  \"id\": 1,\n  \"name\": \"x\"\n}");

  auto calls = bus.calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "✅ orders");
  // The notification repeats the summary without its "Run complete — orders: " start, because the
  // title already names the workflow. Of "Run complete — orders: 2 actions in 1.2s" it would show
  // "2 actions in 1.2s".
  EXPECT_EQ(calls[0]["body"], lines[5].first.substr(std::string("Run complete — orders: ").size()));
}

TEST_F(RunTask, ACallbackAnsweringAnErrorStatusIsATriggerError) {
  start_host(host_scenario("orders", "Request", run_template("Succeeded", Json::array())));
  // Added after the start, this answer takes the place of the host's own for the callback, so the
  // address can still be fetched and only the post fails.
  host->add_route({{"method", "POST"},
                   {"path", "/api/orders/triggers/manual/invoke"},
                   {"status", 400},
                   {"body_json", {{"error", {{"code", "InvalidRequestContent"}, {"message", "bad body"}}}}}});
  confirm_run(h, "orders", "manual", "Request", "", "{}", wstext());
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  // The trigger line, the curl command and the error. Nothing comes after them because a refused
  // callback starts no follow, which is also why no notification is expected.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[2].first.starts_with("Trigger error: HTTP 400: ")) << lines[2].first;
  EXPECT_NE(lines[2].first.find("InvalidRequestContent"), std::string::npos);
  EXPECT_EQ(lines[2].second, LogLevel::Error);
  EXPECT_FALSE(h.store.live.peek().contains("orders"));
  EXPECT_TRUE(notes->all().empty());
}

TEST_F(RunTask, ATextBodyIsSentAsWrittenWithATextContentType) {
  start_host(host_scenario("orders", "Request", run_template("Succeeded", Json::array())));
  // Not JSON, so it cannot be made compact. The final line break is there to show that the text is
  // not trimmed on its way to the callback.
  const std::string body = "<order id=\"1\"/>\n";
  confirm_run(h, "orders", "manual", "Request", "", body, wstext());
  ASSERT_TRUE(settle());
  auto posts = requests_to("/api/orders/triggers/manual/invoke");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], body);
  EXPECT_EQ(posts[0]["content_type"], "text/plain; charset=utf-8");
  // A run with no actions reports its status.
  EXPECT_EQ(lines_of(h.logs).back(),
            (std::pair<std::string, LogLevel>{"Run complete — orders: succeeded", LogLevel::Success}));
  // The last field is the text after the workflow's name in the summary line, so console and
  // notification say the same.
  EXPECT_EQ(notes->all(), (std::vector<testing::Notified>{{"succeeded", "orders", "succeeded"}}));
}

TEST_F(RunTask, AnUnknownWorkflowGetsTheCallbackErrorAndTheHints) {
  start_host(host_scenario("orders", "Request", run_template("Succeeded", Json::array())));
  // The workflow is in the project but not in the host's list. With its file on disk the readiness
  // check passes, and the failure has to come from the request for the callback address.
  write_file(ws / "logic_apps" / "ghost" / "workflow.json", testing::http_workflow());
  confirm_run(h, "ghost", "manual", "Request", "", "{}", wstext());
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1], (std::pair<std::string, LogLevel>{"Callback URL error: The workflow 'ghost' could not be found.",
                                                        LogLevel::Error}));
  EXPECT_TRUE(lines[2].first.starts_with("  hint: workflow is NOT in the runtime registry")) << lines[2].first;
  EXPECT_EQ(lines[2].second, LogLevel::Warning);
  EXPECT_FALSE(h.store.live.peek().contains("ghost"));
}

TEST_F(RunTask, ARecurrenceTriggerIsFiredThroughRun) {
  start_host(host_scenario("orders", "Recurrence", run_template("Succeeded", Json::array({act("A", "Succeeded")}))));
  // Recording has to be on before the confirm, since the step is taken down as the run is started.
  h.recorder.update([](RecorderState& r) { r.recording = true; });
  confirm_run(h, "orders", "manual", "Recurrence", "", "", wstext());
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], (std::pair<std::string, LogLevel>{"Run triggered (Recurrence)", LogLevel::Success}));
  // This kind has no callback to post to: the management API's run endpoint for the trigger is
  // called instead, and exactly once. There is accordingly no curl line in the console.
  EXPECT_EQ(requests_to("/runtime/webhooks/workflow/api/management/workflows/orders/triggers/manual/run").size(), 1u);
  EXPECT_TRUE(lines.back().first.starts_with("Run complete — orders: 1 actions in ")) << lines.back().first;
  // The run is recorded, followed by its wait.
  ASSERT_EQ(h.recorder.peek().steps.size(), 2u);
  EXPECT_EQ(std::get<RunWorkflow>(h.recorder.peek().steps[0]).workflow, "orders");
  // A blank body is sent but not remembered.
  EXPECT_EQ(last_payload_for(load_app_config(), wstext(), "orders"), std::nullopt);
}

TEST_F(RunTask, AFailedRunWithSkippedAndTimedOutActionsIsReportedAsFailed) {
  start_host(host_scenario(
      "orders", "Request",
      run_template("Failed", Json::array({act("Skipped_one", "Skipped"), act("Slow_call", "TimedOut", 30, 80)}))));
  h.store.selected_workflow.set("other");  // another workflow is on show
  // A marker in the list of the workflow on show. If the follow of orders wrote its own runs
  // there, this entry would be replaced and the check at the end would fail.
  h.store.runs.set({RunItem{.name = "other-run", .properties = {}}});
  confirm_run(h, "orders", "manual", "Request", "", "{}", wstext());
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  // The skipped and the timed-out action both count as not succeeded, which gives 0 ok and 2 not.
  // The text for a failed run has no duration.
  EXPECT_EQ(lines.back(), (std::pair<std::string, LogLevel>{"Run complete — orders: run failed — 0 ok, 2 not succeeded",
                                                            LogLevel::Error}));
  EXPECT_EQ(notes->all(), (std::vector<testing::Notified>{{"failed", "orders", "run failed — 0 ok, 2 not succeeded"}}));
  // The follow left the other workflow's lists alone.
  ASSERT_EQ(h.store.runs.peek().size(), 1u);
  EXPECT_EQ(h.store.runs.peek()[0].name, "other-run");
  EXPECT_TRUE(h.store.run_actions.peek().empty());
}

TEST_F(RunTask, AHostThatStopsAnsweringEndsTheFollowAtItsTimeLimit) {
  // The deadline bounds the whole follow and the request limit a single answer. The delay of 60 s
  // added below exceeds both, so requests end by the 400 ms limit and the follow by the 3 s one.
  h.options.follow.timing.deadline = std::chrono::seconds(3);
  h.options.follow.timing.request_limit = std::chrono::milliseconds(400);
  start_host(host_scenario("orders", "Request",
                           run_template("Succeeded", Json::array({act("Wait", "Succeeded", 0, 600'000)}), 600'000)));
  confirm_run(h, "orders", "manual", "Request", "", "{}", wstext());
  // The run has to be seen before the host goes slow. Otherwise the follow would still be looking
  // for its run and end with the message for a run that never appeared.
  ASSERT_TRUE(wait_for([&] { return !h.store.run_actions.peek().empty(); }));
  // From now on the run list answers only after far longer than any limit.
  host->add_route({{"method", "GET"},
                   {"path", "/workflows/orders/runs"},
                   {"status", 200},
                   {"body_json", {{"value", Json::array()}}},
                   {"delay_ms", 60'000}});
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  // In 3 s several requests of 400 ms can fail one after the other, yet the console is to show the
  // error once and not once per poll.
  EXPECT_EQ(testing::count_line(h.logs, "  ⚠ run history error: the Functions host did not answer within 400 ms"), 1u)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), (std::pair<std::string, LogLevel>{"Live poll timed out after 5 min", LogLevel::Warning}));
  EXPECT_EQ(notes->all(), (std::vector<testing::Notified>{{"timed_out", "orders", "Live poll timed out after 5 min"}}));
  EXPECT_FALSE(h.store.live.peek().contains("orders"));
}

TEST_F(RunTask, NoRunAppearingGivesUpAfterTheLimit) {
  Json tpl = run_template("Succeeded", Json::array());
  tpl["delay_ms"] = 600'000;  // fired, but never visible
  start_host(host_scenario("orders", "Request", tpl));
  confirm_run(h, "orders", "manual", "Request", "", "{}", wstext());
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  // Only the start and the end of this line are compared, which leaves the wording of the causes
  // between them free to change. The end must be the shared hint on resetting Azurite.
  EXPECT_TRUE(
      lines.back().first.starts_with("❌ No run appeared after 16 s. Possible causes: (1) workflow health error"))
      << lines.back().first;
  EXPECT_TRUE(lines.back().first.ends_with(std::string(AZURITE_RESET_HINT)));
  EXPECT_EQ(lines.back().second, LogLevel::Error);
  // The notification gets the short form, without the causes and the hint that the console line
  // carries.
  EXPECT_EQ(notes->all(), (std::vector<testing::Notified>{{"failed", "orders", "No run appeared after 16 s"}}));
  // Shows that the follow kept asking until its limit and did not give up after the first few
  // empty answers.
  EXPECT_EQ(requests_to("/runtime/webhooks/workflow/api/management/workflows/orders/runs").size() >= 20, true);
}

TEST_F(RunTask, AnOlderRunIsNeverFollowed) {
  // Already listed when the trigger fires, 10 s before the request; 1 s before counts.
  const auto now = std::chrono::system_clock::now();
  Json scenario = host_scenario("orders", "Request", run_template("Succeeded", Json::array()));
  // Both runs have the same status, so only the start time can tell them apart. A run 1 s before
  // the request is still accepted, which allows for clocks that differ a little; one 10 s before
  // is not.
  scenario["runs"]["orders"] = Json::array(
      {{{"name", "near"},
        {"properties", {{"status", "Failed"}, {"startTime", format_rfc3339_utc(now - std::chrono::seconds(1))}}}},
       {{"name", "old"},
        {"properties", {{"status", "Failed"}, {"startTime", format_rfc3339_utc(now - std::chrono::seconds(10))}}}}});
  // The run that the trigger itself starts never becomes visible, so it cannot be picked in place
  // of the two listed ones.
  Json tpl = run_template("Succeeded", Json::array());
  tpl["delay_ms"] = 600'000;
  scenario["templates"]["orders"] = tpl;
  start_host(scenario);
  auto r = request("orders", "Request", "{}");
  r.is_http = true;
  // The request is built by hand so that its time is the same now from which the two start times
  // were counted. confirm_run would take its own, and the distances of 1 s and 10 s would shift.
  r.requested_at = format_rfc3339_utc(now);
  start(std::move(r));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines_of(h.logs).back(),
            (std::pair<std::string, LogLevel>{"Run complete — orders: failed", LogLevel::Error}));
  // One entry and not two: the older run is kept out of the history on show as well as out of the
  // follow.
  ASSERT_EQ(h.store.runs.peek().size(), 1u);
  EXPECT_EQ(h.store.runs.peek()[0].name, "near");
}

// Every value the store's history and LIVE mark take from the moment it is made on.
class ShownWrites : public ui::Observer {
 public:
  // Reading with get inside tracking is what subscribes this observer to the two sources; a peek
  // there would leave it deaf to changes.
  explicit ShownWrites(const RunStore& s) : store_(s) {
    tracking([&] {
      store_.runs.get();
      store_.live.get();
    });
  }
  void on_source_changed() override {
    // Names are added at each change and never removed, so a run that appears and is gone again
    // before the test's next check is still caught. Reading is by peek, which adds no
    // subscription.
    for (const auto& r : store_.runs.peek()) names.push_back(r.name);
    // Once true it stays true, for the same reason: a LIVE mark that was set for a moment must not
    // go unnoticed.
    live_seen = live_seen || store_.live.peek().contains("orders");
  }
  std::vector<std::string> names;
  bool live_seen = false;

 private:
  // Only a reference: the store has to outlive the observer, as the fixture's store does for one
  // made inside a test.
  const RunStore& store_;
};

TEST_F(RunTask, AFlushDuringTheFollowHidesItsRunForGoodAndEndsLive) {
  using std::chrono::seconds;
  // All times below are offsets from this one moment and nothing waits for them: the first run
  // starts at +1 s, the Flush is at +10 s, the later request at +15 s and its run at +16 s.
  const auto now = std::chrono::system_clock::now();
  auto listed = [](const std::string& name, const std::string& status, std::chrono::system_clock::time_point start) {
    return Json{{"name", name}, {"properties", {{"status", status}, {"startTime", format_rfc3339_utc(start)}}}};
  };
  // May be called again during the test: the newest answer for a path replaces the one before,
  // which is how the run goes from Running to Succeeded.
  auto answer_runs = [&](Json runs) {
    host->add_route({{"method", "GET"}, {"path", "/workflows/orders/runs"}, {"body_json", {{"value", runs}}}});
  };
  auto answer_actions = [&](const std::string& run, const std::string& status) {
    host->add_route(
        {{"method", "GET"},
         {"path", "/workflows/orders/runs/" + run + "/actions"},
         {"body_json", {{"value", Json::array({{{"name", "Step"}, {"properties", {{"status", status}}}}})}}}});
  };
  start_host(host_scenario("orders", "Request", run_template("Succeeded", Json::array())));
  answer_runs(Json::array({listed("flushed", "Running", now + seconds(1))}));
  answer_actions("flushed", "Running");
  const std::string requested_at = format_rfc3339_utc(now);
  // confirm_run is passed by, so the test registers the follow with the store itself. The store
  // and the poll must get the same request time.
  h.store.begin_follow("orders", requested_at);
  // Handles, time and options are captured by value, since the task runs on after this statement
  // and must not depend on what the test does to h later.
  auto follow = [f = h.follow_handles(), requested_at, config = h.options.follow] {
    return live_poll_run(f, "orders", requested_at, false, false, config);
  };
  spawn_bound(h.spawn, follow);
  // Run and action both have to be on show first; without that, the empty lists after the Flush
  // would prove nothing.
  ASSERT_TRUE(wait_for([&] { return !h.store.runs.peek().empty() && !h.store.run_actions.peek().empty(); }));

  // The Flush comes while the run goes on; its moment is after the run's start.
  const auto flushed_at = now + seconds(10);
  h.store.flush(flushed_at);
  // Checked without running ctx in between: the Flush empties the list and drops the mark itself
  // and leaves nothing to the next poll.
  EXPECT_TRUE(h.store.runs.peek().empty());
  EXPECT_FALSE(h.store.live.peek().contains("orders"));
  // Made after the Flush, so that the run shown before it is not among the names collected.
  ShownWrites writes(h.store);
  auto polls = [&] { return requests_to("/runtime/webhooks/workflow/api/management/workflows/orders/runs").size(); };
  const auto polled = polls();
  // Six more requests, for the run list or for actions, mean that several rounds have brought the
  // flushed run again. Each was a chance to write it back into the view.
  ASSERT_TRUE(wait_for([&] { return polls() >= polled + 6; })) << "the follow goes on polling";
  // The run ends: the follow reports it in the console and ends, LIVE stays off.
  answer_runs(Json::array({listed("flushed", "Succeeded", now + seconds(1))}));
  answer_actions("flushed", "Succeeded");
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines_of(h.logs).back().first.rfind("Run complete — orders: ", 0), 0u) << lines_of(h.logs).back().first;
  EXPECT_EQ(writes.names, std::vector<std::string>{}) << "a flushed run came back";
  EXPECT_FALSE(writes.live_seen) << "LIVE came back";
  EXPECT_FALSE(h.store.live.peek().contains("orders"));

  // A run requested after the Flush shows as usual, LIVE while it is followed.
  answer_runs(Json::array(
      {listed("later", "Succeeded", flushed_at + seconds(6)), listed("flushed", "Succeeded", now + seconds(1))}));
  answer_actions("later", "Succeeded");
  const std::string later_request = format_rfc3339_utc(flushed_at + seconds(5));
  h.store.begin_follow("orders", later_request);
  auto later = [f = h.follow_handles(), later_request, config = h.options.follow] {
    return live_poll_run(f, "orders", later_request, false, false, config);
  };
  spawn_bound(h.spawn, later);
  ASSERT_TRUE(settle());
  ASSERT_EQ(h.store.runs.peek().size(), 1u);
  EXPECT_EQ(h.store.runs.peek()[0].name, "later");
  // This also backs the earlier check: the observer does notice LIVE when it is set, so its false
  // during the first follow had a meaning.
  EXPECT_TRUE(writes.live_seen);
  EXPECT_FALSE(h.store.live.peek().contains("orders"));
}

TEST_F(RunTask, ServiceBusWithoutAQueueWarnsAndEnds) {
  // The request names no queue and no host is started: the task has to end with its warning before
  // it contacts the broker or the API.
  auto r = request("sbflow", "ServiceProvider", "{}");
  start(std::move(r));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines_of(h.logs),
            (Lines{{"This workflow is triggered by Service Bus — cannot resolve the queue name. Check "
                    "ServiceBus_*QueueName in local.settings.json.",
                    LogLevel::Warning}}));
  EXPECT_FALSE(h.store.live.peek().contains("sbflow"));
}

TEST_F(RunTask, AKindThatCannotBeFiredSaysSoWithoutBlamingAQueue) {
  // Neither a queue, a container nor an HTTP flag is set, as in the test before. The trigger kind
  // alone must lead to a different message.
  start(request("apiflow", "ApiConnection", "{}"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(
      lines_of(h.logs),
      (Lines{{"⚠ The trigger kind 'ApiConnection' has no blob container, schedule, request or input queue to fire.",
              LogLevel::Warning}}));
  EXPECT_FALSE(h.store.live.peek().contains("apiflow"));
}

TEST_F(RunTask, ServiceBusMessageReachesTheBrokerAndTheRunIsFollowed) {
  start_host(
      host_scenario("sbflow", "ServiceProvider", run_template("Succeeded", Json::array({act("A", "Succeeded")}))));
  TempDir rec;
  testing::AmqpBroker broker("orders-in", "", rec / "messages.jsonl");
  // The broker's port is known only once it runs, and the request takes its handles from h, so
  // this comes before request().
  h.options.sb_port = broker.port;
  h.store.selected_workflow.set("sbflow");
  h.recorder.update([](RecorderState& s) { s.recording = true; });
  auto r = request("sbflow", "ServiceProvider", "{\"order\": 7}");
  r.sb_queue = "orders-in";
  r.via_service_bus = true;
  start(std::move(r));
  ASSERT_TRUE(wait_for([&] { return testing::has_line(h.logs, "✅ Message sent — waiting for workflow run…"); }))
      << ::testing::PrintToString(lines_of(h.logs));
  host->control("POST", "fire/sbflow", {{"body", "{\"order\": 7}"}});
  ASSERT_TRUE(settle());
  const auto lines = lines_of(h.logs);
  EXPECT_EQ(lines[0], (std::pair<std::string, LogLevel>{"📨 Sending message to /orders-in…", LogLevel::Info}));
  EXPECT_EQ(lines[1],
            (std::pair<std::string, LogLevel>{"✅ Message sent — waiting for workflow run…", LogLevel::Success}));
  EXPECT_TRUE(lines.back().first.starts_with("Run complete — sbflow: 1 actions in ")) << lines.back().first;

  const std::string messages = testing::read_file(rec / "messages.jsonl");
  auto recorded = split(messages, "\n");
  ASSERT_FALSE(recorded.empty());
  Json m = Json::parse(recorded[0]);
  EXPECT_EQ(m["queue"], "orders-in");
  EXPECT_EQ(m["properties"]["content-type"], "application/json");
  // The message carries the body exactly as given, with the space after the colon, where an HTTP
  // callback would have got the compact form.
  EXPECT_EQ(m["data"], Json::array({"{\"order\": 7}"}));
  // One step only: the message is recorded as sent, without a wait for the run.
  ASSERT_EQ(h.recorder.peek().steps.size(), 1u);
  EXPECT_EQ(std::get<SendMessage>(h.recorder.peek().steps[0]),
            (SendMessage{.queue = "orders-in", .body = "{\"order\": 7}", .content_type = "application/json"}));
}

TEST_F(RunTask, ServiceBusWithThePortClosedSaysTheEmulatorIsNotRunning) {
  // A port on which nothing listens, so the connection is refused. The queue is given, which lets
  // the task get as far as sending.
  h.options.sb_port = testing::free_port();
  auto r = request("sbflow", "ServiceProvider", "{}");
  r.sb_queue = "orders-in";
  r.via_service_bus = true;
  start(std::move(r));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines_of(h.logs),
            (Lines{{"📨 Sending message to /orders-in…", LogLevel::Info},
                   {"❌ Send failed: SB Emulator is not running — start it from the toolbar first.", LogLevel::Error}}));
  EXPECT_FALSE(h.store.live.peek().contains("sbflow"));
}

TEST_F(RunTask, AnUnreadyWorkflowOpensTheGateAndKeepsTheEditedBody) {
  // Action Q uses the connection "sql", which the project's empty connections.json does not have.
  // That is the one reason the check fails, and the gate's report must name exactly it.
  write_file(
      ws / "logic_apps" / "orders" / "workflow.json",
      R"({"definition":{"triggers":{"manual":{"type":"Request"}},"actions":{"Q":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"connectionName":"sql","operationId":"executeQuery","serviceProviderId":"/serviceProviders/sql"}}}}}})");
  h.run_dialog.set(RunDialogState{.workflow = "orders", .trigger_name = "manual", .trigger_kind = "Request"});
  confirm_run(h, "orders", "manual", "Request", "", "{\"edited\": 1}", wstext());
  // The check reads files off the UI thread, so the gate opens only after its task has ended. By
  // then the dialog must have made way for it.
  ASSERT_TRUE(settle());
  EXPECT_EQ(h.run_dialog.peek(), std::nullopt);
  ASSERT_TRUE(h.run_gate.peek());
  EXPECT_EQ(h.run_gate.peek()->workflow, "orders");
  EXPECT_EQ(h.run_gate.peek()->report.missing_connections, (std::vector<std::string>{"sql"}));
  EXPECT_EQ(h.run_gate.peek()->body, "{\"edited\": 1}");
  // Nothing was started: no line, no live mark, no cut-off, no task.
  EXPECT_TRUE(h.logs.peek().empty());
  EXPECT_TRUE(h.store.live.peek().empty());
  EXPECT_TRUE(h.store.cutoffs.peek().empty());
  EXPECT_EQ(*active, 0);
  // The next dialog for the workflow opens with what the user had typed.
  open_run_dialog(h, wstext(), "orders", "manual", "Request");
  ASSERT_TRUE(dialog_read());
  EXPECT_EQ(h.run_dialog.peek()->body, "{\"edited\": 1}");
}

TEST_F(RunTask, OpeningTheDialogForTheSelectedWorkflow) {
  // The container is the part of the blob path before the first slash: "inbox/{name}" must give
  // the dialog "inbox" below.
  write_file(ws / "logic_apps" / "inbound" / "workflow.json", testing::blob_workflow("inbox/{name}"));
  WorkflowItem item;
  item.name = "inbound";
  item.trigger_name = "When_a_blob_is_added";
  item.trigger_type = "ServiceProvider";
  // Unhealthy or disabled, it is refused as its row's ▶ refuses it.
  item.error = "The workflow definition is not valid.";
  // The list gets a copy of the item, so a later change to item has no effect until it is set
  // again.
  h.workflows.set({item});
  h.store.selected_workflow.set("inbound");
  open_run_dialog_for_selected(h, wstext());
  EXPECT_EQ(h.run_dialog.peek(), std::nullopt);
  // Health is restored along with the error so that the disabled flag is the only reason left to
  // refuse. The two cases after it are no selection at all and a selection that is not in the
  // list.
  item.healthy = true;
  item.error.reset();
  item.disabled = true;
  h.workflows.set({item});
  open_run_dialog_for_selected(h, wstext());
  EXPECT_EQ(h.run_dialog.peek(), std::nullopt);
  item.disabled = false;
  h.workflows.set({item});
  h.store.selected_workflow.set(std::nullopt);
  open_run_dialog_for_selected(h, wstext());
  EXPECT_EQ(h.run_dialog.peek(), std::nullopt);
  h.store.selected_workflow.set("unlisted");
  open_run_dialog_for_selected(h, wstext());
  EXPECT_EQ(h.run_dialog.peek(), std::nullopt);

  h.store.selected_workflow.set("inbound");
  h.detail_tab.set("Source");
  open_run_dialog_for_selected(h, wstext());
  ASSERT_TRUE(dialog_read());
  // The whole state is compared, so fields not named here must be back at their defaults, the
  // loading flag among them.
  EXPECT_EQ(*h.run_dialog.peek(), (RunDialogState{.workflow = "inbound",
                                                  .trigger_name = "When_a_blob_is_added",
                                                  .trigger_kind = "ServiceProvider",
                                                  .body = "{}",
                                                  .blob_container = "inbox",
                                                  .sb_queue = std::nullopt}));
  EXPECT_EQ(h.detail_tab.peek(), "Source");  // the selection's view stays as it was
}

TEST_F(RunTask, AnUnreadableWorkflowStillOpensTheDialog) {
  open_run_dialog(h, wstext(), "nowhere", "manual", "Request");
  // Opening the dialog selects the workflow at once, before its file has been read and whether or
  // not it can be.
  EXPECT_EQ(h.store.selected_workflow.peek(), std::optional<std::string>("nowhere"));
  ASSERT_TRUE(dialog_read());
  const std::string path = (ws / "logic_apps" / "nowhere" / "workflow.json").string();
  EXPECT_TRUE(h.workflow_source.peek().starts_with("// could not read " + path + ": ")) << h.workflow_source.peek();
  ASSERT_TRUE(h.run_dialog.peek());
  // With no definition and nothing remembered, the body falls back to an empty object, so the
  // dialog can still be used.
  EXPECT_EQ(h.run_dialog.peek()->body, "{}");
}

class BlobWatch : public RunTask {
 protected:
  // The base has to run first, as it creates the project that this workflow is added to. The 12
  // characters replaced in the definition are exactly the text "actions":{}, so nothing around it
  // is lost.
  void SetUp() override {
    RunTask::SetUp();
    std::string wf = testing::blob_workflow("inbox/{name}.json");
    // An action that writes to a second container.
    wf.replace(wf.find("\"actions\":{}"), 12,
               R"("actions":{"Copy":{"type":"ServiceProvider","inputs":{"parameters":{"containerName":"archive"}}}})");
    write_file(ws / "logic_apps" / "inbound" / "workflow.json", wf);
  }
  RunRequest blob_request() {
    auto r = request("inbound", "ServiceProvider", "{}");
    // The container is read from the definition on disk: "inbox/{name}.json" gives "inbox".
    // Without a target the name stays empty and has_blob false, and the task would not treat the
    // request as a blob run.
    r.blob_container = service_provider_trigger_target(ws.path(), "inbound", "ServiceProvider").value_or("");
    r.has_blob = !r.blob_container.empty();
    return r;
  }
};

TEST_F(BlobWatch, AStorageEmulatorThatIsDownIsReportedAsSuch) {
  AzuriteClientSettings s;
  s.base_url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/devstoreaccount1";
  set_azurite_client_settings(s);
  start(blob_request());
  ASSERT_TRUE(settle());
  // The client's settings are shared by the whole process, so the defaults are put back before
  // another test uses storage.
  set_azurite_client_settings({});
  const auto lines = lines_of(h.logs);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].first.starts_with("❌ Could not list container 'inbox': ")) << lines[0].first;
  EXPECT_EQ(lines[0].second, LogLevel::Error);
  EXPECT_FALSE(h.store.live.peek().contains("inbound"));
}

TEST_F(BlobWatch, EmptyMissingAndWatchedContainersAgainstAzurite) {
  testing::AzuritePeer azurite;
  ASSERT_EQ(azurite.error(), "");
  start_host(
      host_scenario("inbound", "ServiceProvider", run_template("Succeeded", Json::array({act("Copy", "Succeeded")}))));
  ASSERT_TRUE(create_container("inbox"));
  // A placeholder blob, which must not count as a file: the container is still reported as empty
  // here, and with order.json added the count further down is 1 and not 2.
  ASSERT_TRUE(upload_blob("inbox", "in/.keep", ""));

  start(blob_request());
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines_of(h.logs), (Lines{{"❌ Container 'inbox' is empty — upload a file first.", LogLevel::Error}}));

  const std::string body = "{\"id\": 42}";
  ASSERT_TRUE(upload_blob("inbox", "order.json", body));
  h.logs.set({});
  // A new request for each attempt: it marks the workflow live again, which the end of the task
  // before had undone, and takes a new request time.
  start(blob_request());
  ASSERT_TRUE(settle());
  // The trigger's container now has a file, so the check goes on to the one the action writes to.
  // A missing target ends the task before it begins to watch.
  EXPECT_EQ(lines_of(h.logs),
            (Lines{{"❌ Container 'archive' does not exist in Azurite — create it first (DB panel → Blobs → + Create).",
                    LogLevel::Error}}));

  ASSERT_TRUE(create_container("archive"));
  h.logs.set({});
  h.store.selected_workflow.set("inbound");
  start(blob_request());
  // The task now polls until a run appears, so settle would not return here. The test waits for
  // the first line and then starts the run itself.
  ASSERT_TRUE(wait_for([&] { return !h.logs.peek().empty(); }));
  EXPECT_EQ(lines_of(h.logs), (Lines{{"👁 Watching 'inbox' (1 file(s)) — polling for a run…", LogLevel::Info}}));
  // The host starts the run by itself when it sees the blob.
  host->control("POST", "fire/inbound", {{"body", body}});
  ASSERT_TRUE(settle());
  EXPECT_TRUE(lines_of(h.logs).back().first.starts_with("Run complete — inbound: 1 actions in "));
  EXPECT_FALSE(h.store.live.peek().contains("inbound"));
  EXPECT_TRUE(requests_to("/api/").empty());  // nothing was posted: the blob is the trigger
}

}  // namespace
}  // namespace corvane
