/*
 * Drives whole scenario runs in the test process and compares the result rows, the status text,
 * the published results and the files left on disk. Setting supplies a private workspace and a
 * restart hook that merely counts, so no real emulator is restarted. A run first sets up its
 * queues, then probes the services it needs, then runs its steps; a failure in queue setup gives
 * no rows at all, while a failed probe gives a single row. The last test covers the wrappers that
 * run one scenario or a sequence and sum up the outcome.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include "core/json.h"
#include "handlers/scenario/scenario_runs.h"
#include "platform/process.h"
#include "services/servicebus/sb_testing.h"
#include "support/process_helpers.h"
#include "support/run_async.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

using testing::run_async;

Scenario scenario_of(const std::string& json) {
  auto s = parse_scenario_text(json);
  if (!s) throw std::runtime_error("bad scenario in test: " + s.error());
  return std::move(*s);
}

// A run environment on `root`, with the emulator folder under a private data folder.
struct Setting {
  // Declared first because the initialisers below build on its path; it is also destroyed last,
  // after the environment variables have been put back.
  TempDir dir;
  fs::path root = dir.path() / "ws";
  ScopedEnv tmp{"TMPDIR", (dir.path() / "tmp").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  ScenarioRunEnv env;
  int restarts = 0;
  Setting() {
    fs::create_directories(root);
    fs::create_directories(dir.path() / "tmp");
    env.context.root = root;
    env.context.cosmos_endpoint = "http://localhost:8081";
    env.workspace = root.string();
    env.emulator.slot = std::make_shared<ManagedProcess>();
    // Stands in for the real restart and counts the calls. It captures `this`, so a Setting must
    // stay where it was built and not be copied or moved.
    env.restart_emulator = [this]() -> rt::awaitable<void> {
      ++restarts;
      co_return;
    };
    // The first value limits the whole wait for the broker; it is kept short so that a test where
    // the broker never answers ends soon.
    env.broker_wait = {std::chrono::milliseconds(1500), std::chrono::milliseconds(100)};
  }
  // No value means that the run ended before it had rows, which is different from an empty list;
  // status() then tells why.
  std::optional<std::vector<StepResult>> run(const Scenario& s) { return run_async(run_scenario(s, env)); }
  // Folds the error flag into the text, so one comparison checks both; "none" means that no status
  // was set.
  std::string status() const {
    auto s = env.status.peek();
    return s ? (s->error ? "error: " : "ok: ") + s->text : "none";
  }
  // Lists the queues the emulator already knows. A scenario queue missing from this list counts as
  // new and causes a restart; without the file, queue setup fails.
  void write_emulator_config(const std::vector<std::string>& queues) {
    std::vector<EmulatorQueue> qs;
    for (const auto& q : queues) qs.push_back({q, false});
    testing::write_file(sb_emulator_dir() / "Config.json", sb_config_text(qs));
  }
};

// "index status summary | message" per row, for readable comparisons.
std::vector<std::string> shown(const std::vector<StepResult>& rows) {
  // The elapsed time is left out because it differs from run to run; a test that cares checks it
  // on the row itself.
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(std::to_string(r.index) + " " + step_status_class(r.status) + " " + r.summary + " | " + r.message);
  return out;
}

TEST(ScenarioQueues, CollectedFromCreateQueueStepsWithTheScenarioVarsOnly) {
  Scenario s = scenario_of(R"({"name":"q","vars":{"Q":"orders"},"steps":[
    {"action":"create_queue","queue":"{{Q}}-in"},
    {"action":"sleep","ms":1},
    {"action":"create_queue","queue":"  "},
    {"action":"create_queue","queue":"{{GUID}}"},
    {"action":"create_queue","queue":"{{Q}}-in"}]})");
  // The blank name is dropped, while the repeated one stays, in step order. {{Q}} comes from the
  // scenario's vars and becomes "orders-in"; {{GUID}} is not among them and keeps its marker.
  EXPECT_EQ(collect_scenario_queues(s), (std::vector<std::string>{"orders-in", "{{GUID}}", "orders-in"}));
}

TEST(ScenarioRun, FailureAfterSetSettingsRestoresSkipsTheRestAndStopsHelpers) {
  Setting set;
  const std::string before = R"({"IsEncrypted":false,"Values":{"Mode":"live"}})";
  testing::write_file(set.root / "local.settings.json", before);
  Scenario s = scenario_of(R"({"name":"broken","steps":[
    {"action":"set_settings","values":{"Mode":"test"}},
    {"action":"run_process","command":"sleep","args":["30"]},
    {"action":"run_process","command":"/nonexistent/program"},
    {"action":"sleep","ms":1},
    {"action":"sleep","ms":2}]})");
  // An earlier result under the same name, with an index no row of this run has, shows below that
  // a run replaces the entry and doesn't append to it.
  set.env.results.set({{"broken", {StepResult{9, "old", StepStatus::Ok, "", 0}}}});
  auto rows = set.run(s);
  ASSERT_TRUE(rows);
  auto lines = shown(*rows);
  // Five steps give seven rows: three that ran, the settings restore, two skipped steps and the
  // stop of the helper. Indexes are not unique, as the restore and the first skipped step both
  // carry 3, and the stop row has 6, the number of rows before it.
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].substr(0, 5), "0 ok ");
  EXPECT_EQ(lines[1].substr(0, 5), "1 ok ");
  EXPECT_EQ(lines[2].substr(0, 7), "2 fail ");
  EXPECT_EQ(lines[3], "3 ok auto-restore settings after failure | restored 1 setting(s)");
  EXPECT_EQ(lines[4], "3 skipped sleep 1ms | skipped after an earlier failure");
  EXPECT_EQ(lines[5], "4 skipped sleep 2ms | skipped after an earlier failure");
  EXPECT_EQ(lines[6], "6 ok stop 1 helper process(es) | sleep 30");
  EXPECT_EQ((*rows)[4].elapsed_ms, 0u);
  // The shown entry holds the same rows; the earlier one is gone.
  EXPECT_EQ(set.env.results.peek().at("broken"), *rows);
  // Compared as parsed JSON, so the check doesn't depend on how the file was laid out when written
  // back.
  EXPECT_EQ(Json::parse(testing::read_file(set.root / "local.settings.json"))["Values"]["Mode"], "live");
}

TEST(ScenarioRun, APassingRunPutsChangedSettingsBackAtItsEnd) {
  Setting set;
  testing::write_file(set.root / "local.settings.json", R"({"IsEncrypted":false,"Values":{"Mode":"live"}})");
  Scenario s = scenario_of(R"({"name":"ok","steps":[
    {"action":"set_settings","values":{"Mode":"test","Extra":"1"}},
    {"action":"sleep","ms":1}]})");
  auto rows = set.run(s);
  ASSERT_TRUE(rows);
  auto lines = shown(*rows);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // Two settings count as restored: Mode was overwritten and Extra was added. Putting Extra back
  // means removing it, which the comparison of the whole Values object below proves.
  EXPECT_EQ(lines[2], "2 ok restore settings at scenario end | restored 2 setting(s)");
  Json values = Json::parse(testing::read_file(set.root / "local.settings.json"))["Values"];
  EXPECT_EQ(values, Json::parse(R"({"Mode":"live"})"));
}

TEST(ScenarioRun, PreviousResultAndScenarioVarsReachLaterSteps) {
  Setting set;
  // The command names no real program on purpose: the start error quotes the expanded text.
  // {{GUID}} gives "fixed" and {{PREV_STEP_RESULT}} gives the message of step 0, hence
  // "corvane-fixed-slept 1ms".
  Scenario s = scenario_of(R"({"name":"vars","vars":{"GUID":"fixed"},"steps":[
    {"action":"sleep","ms":1},
    {"action":"run_process","command":"corvane-{{GUID}}-{{PREV_STEP_RESULT}}"}]})");
  auto rows = set.run(s);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u) << ::testing::PrintToString(shown(*rows));
  EXPECT_EQ((*rows)[0].message, "slept 1ms");
  // A scenario variable wins over the built-in one; the summary keeps the markers.
  EXPECT_TRUE((*rows)[1].message.starts_with("could not start 'corvane-fixed-slept 1ms': ")) << (*rows)[1].message;
  EXPECT_EQ((*rows)[1].summary, "run process corvane-{{GUID}}-{{PREV_STEP_RESULT}}");
}

TEST(ScenarioRun, EmptyScenarioGivesNoRows) {
  Setting set;
  auto rows = set.run(scenario_of(R"({"name":"empty","steps":[]})"));
  // An empty scenario is still a completed run: the optional holds an empty list, and an entry is
  // published under its name.
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(set.env.results.peek().at("empty").empty());
}

TEST(ScenarioRun, AServiceThatDoesNotAnswerEndsTheRunWithOneRow) {
  Setting set;
  // Nothing is expected to listen on port 1. The message shows the endpoint as host and port,
  // without the scheme and the trailing slash.
  set.env.context.cosmos_endpoint = "http://127.0.0.1:1/";
  auto rows = set.run(scenario_of(R"({"name":"cosmos","steps":[
    {"action":"create_cosmos_database","database":"db"},{"action":"sleep","ms":1}]})"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(shown(*rows),
            (std::vector<std::string>{
                "0 fail check local services | 1 service(s) down:\n  - Cosmos emulator is not reachable on "
                "127.0.0.1:1 — Start the Cosmos emulator."}));
}

TEST(ScenarioRun, QueueSetupFailuresEndTheRunBeforeAnyRow) {
  // `status_start` is compared as a prefix, since the reason that follows it is not fixed by the
  // test.
  struct Case {
    const char* what;
    std::string queue;
    bool config;
    std::string status_start;
  };
  const std::vector<Case> cases = {
      {"no Config.json yet", "orders", false, "error: ❌ q: queue setup failed — orders: Could not read config.json: "},
      {"a built-in marker is not replaced", "{{GUID}}", true,
       "error: ❌ q: queue setup failed — {{GUID}}: Invalid queue name '{{GUID}}'"},
  };
  for (const auto& c : cases) {
    // A fresh Setting for each case, so the config file and the restart count of one can't reach
    // the next.
    Setting set;
    // With an empty config the setup gets past reading the file and fails on the queue name
    // instead.
    if (c.config) set.write_emulator_config({});
    Json step = {{"action", "create_queue"}, {"queue", c.queue}};
    Scenario s = scenario_of(Json{{"name", "q"}, {"steps", Json::array({step})}}.dump());
    auto rows = set.run(s);
    EXPECT_FALSE(rows) << c.what;
    EXPECT_EQ(set.status().substr(0, c.status_start.size()), c.status_start) << c.what << ": " << set.status();
    // The entry exists but is empty, so the results of a failed setup can't be taken for those of
    // an earlier run.
    EXPECT_TRUE(set.env.results.peek().at("q").empty()) << c.what;
    EXPECT_EQ(set.restarts, 0) << c.what;
  }
}

TEST(ScenarioRun, KnownQueuesRestartNothingANewOneRestartsOnceAndWaitsForTheBroker) {
  // tests/peers/amqp_broker.py on a free port stands in for the emulator's broker.
  platform::Command c;
  c.program = "/usr/bin/python3";
  c.args = {testing::peer("amqp_broker.py").string(), "--queues", "orders,fresh"};
  c.pipe_stderr = false;
  auto broker = platform::spawn(c);
  ASSERT_TRUE(broker) << broker.error();
  auto out = broker->take_stdout();
  // No port was passed, so the broker reports the one it got on its first line; reading it also
  // waits for the broker to get that far.
  auto port = static_cast<std::uint16_t>(std::stoi(testing::read_first_line(out)));

  Setting set;
  set.env.context.amqp_port = port;
  set.write_emulator_config({"orders"});
  Scenario known = scenario_of(R"({"name":"known","steps":[{"action":"create_queue","queue":"orders"}]})");
  auto rows = set.run(known);
  ASSERT_TRUE(rows) << set.status();
  EXPECT_EQ(set.status(), "ok: Preparing 1 queue(s)…");
  EXPECT_EQ(set.restarts, 0);

  Scenario fresh = scenario_of(R"({"name":"fresh","steps":[
    {"action":"create_queue","queue":"fresh"},{"action":"create_queue","queue":"fresh"}]})");
  rows = set.run(fresh);
  ASSERT_TRUE(rows) << set.status();
  // The count follows the steps, not the distinct names: "fresh" is asked for twice and counts as
  // 2, yet the emulator restarts once.
  EXPECT_EQ(set.status(), "ok: Preparing 2 queue(s)…");
  EXPECT_EQ(set.restarts, 1);
  // Past the queue setup: the steps (or, with nothing on the emulator's fixed port, the
  // service probe) give the rows.
  EXPECT_FALSE(rows->empty());
  EXPECT_NE(testing::read_file(sb_emulator_dir() / "Config.json").find("\"fresh\""), std::string::npos);
}

// Accepts TCP connections and never speaks AMQP, as Docker's port proxy does before the
// broker inside listens.
struct BareListener {
  // The zeroed address leaves port 0, so bind picks a free port and getsockname reads it back.
  // Nothing calls accept: the kernel completes connections from the backlog, which is enough for a
  // TCP probe to succeed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  BareListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~BareListener() { ::close(fd); }
};

TEST(ScenarioRun, ABareTcpListenerDoesNotEndTheBrokerWait) {
  BareListener listener;
  Setting set;
  set.env.context.amqp_port = listener.port;
  set.env.broker_wait = {std::chrono::milliseconds(2000), std::chrono::milliseconds(200)};
  set.write_emulator_config({});
  auto rows = set.run(scenario_of(R"({"name":"q","steps":[{"action":"create_queue","queue":"orders"}]})"));
  EXPECT_FALSE(rows);
  EXPECT_EQ(set.restarts, 1);
  // The 2000 ms limit shows up as "2s". A TCP connection alone does not count as an answer, and
  // the wait ends without a second restart.
  EXPECT_EQ(set.status(), "error: ❌ q: queue setup failed — the Service Bus emulator did not come back up within 2s");
}

TEST(ScenarioSequences, SummariesOfOneScenarioAndOfASequence) {
  Setting set;
  Scenario pass = scenario_of(R"({"name":"pass","steps":[{"action":"sleep","ms":1},{"action":"sleep","ms":1}]})");
  Scenario fail = scenario_of(R"({"name":"fail","steps":[
    {"action":"run_process","command":"/nonexistent/program"},{"action":"sleep","ms":1},{"action":"sleep","ms":1}]})");
  Scenario noqueue = scenario_of(R"({"name":"noqueue","steps":[{"action":"create_queue","queue":"x"}]})");

  // Set by hand, as a caller would before a single run; the run is expected to clear it.
  set.env.running.set("pass");
  run_async(run_single_scenario(pass, set.env));
  EXPECT_EQ(set.status(), "ok: ✅ pass: 2 step(s) passed");
  EXPECT_EQ(set.env.running.peek(), std::nullopt);
  run_async(run_single_scenario(fail, set.env));
  // Only the step that failed is counted; the two skipped after it are not.
  EXPECT_EQ(set.status(), "error: ❌ fail: 1 step(s) failed");
  run_async(run_single_scenario(noqueue, set.env));
  EXPECT_TRUE(set.status().starts_with("error: ❌ noqueue: queue setup failed — x: ")) << set.status();

  // The running name follows the sequence.
  std::vector<std::string> seen;
  // Records each change of the running name. Every notification reads the value with peek, then
  // reads it again inside tracking() to stay subscribed for the next change.
  struct Watch : ui::Observer {
    std::vector<std::string>* seen;
    ui::Signal<std::optional<std::string>> running;
    void on_source_changed() override {
      seen->push_back(running.peek().value_or("-"));
      tracking([&] { (void)running.get(); });
    }
  } watch;
  watch.seen = &seen;
  // The copy has to share its state with env.running, or no change would reach the observer. The
  // call by hand below makes the first subscription and records the first "-".
  watch.running = set.env.running;
  watch.on_source_changed();
  run_async(run_scenarios_in_order("Run all", {pass, noqueue, fail, pass}, set.env));
  // A failure doesn't stop the sequence: the last "pass" still runs, giving 2 of 4. A scenario
  // that ended in queue setup counts as failed although it has no rows.
  EXPECT_EQ(set.status(), "error: ❌ Run all: 2/4 passed — failed: noqueue, fail");
  // No "-" stands between two scenarios: the name passes straight from one to the next and is
  // cleared once, at the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"-", "pass", "noqueue", "fail", "pass", "-"}));
  run_async(run_scenarios_in_order("Run group: a", {pass}, set.env));
  EXPECT_EQ(set.status(), "ok: ✅ Run group: a: 1/1 scenario(s) passed");
}

}  // namespace
}  // namespace corvane
