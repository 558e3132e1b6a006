// Start and stop of the Functions host on the fixed ports: the storage emulator's
// 10000–10002 (the real emulator from npm, or plain listeners standing in for it) and
// the host's 7071, served by the fake `func` of tests/peers/fake-func.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "funchost_support.h"
#include "handlers/funchost/func_start.h"
#include "handlers/funchost/func_restart.h"
#include "services/workflows/management_base.h"
#include "services/scenario/service_probe.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Lines;
using testing::Listener;
using testing::TempDir;
using testing::write_file;

const char* const kPorts[] = {"127.0.0.1:10000", "127.0.0.1:10001", "127.0.0.1:10002", "127.0.0.1:7071"};

// Whether nothing listens on the fixed ports. They are this test's alone (its own network
// namespace, or the machine's locks): one taken now is none of its own, and waiting for it
// would be waiting for a neighbour.
bool all_closed() {
  for (const char* p : kPorts)
    if (tcp_reachable(p, 300ms)) return false;
  return true;
}

// Whether the listeners this test started on the fixed ports close within `limit`.
bool own_listeners_close_within(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!all_closed()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// Whether one of the ports accepts now: the ports are only ours within this test run.
bool storage_port_open(std::initializer_list<const char*> ports) {
  for (const char* p : ports)
    if (tcp_reachable(p, 100ms)) return true;
  return false;
}

// The storage emulator from npm on its usual ports, its data in a folder of its own.
class Azurite {
 public:
  explicit Azurite(const fs::path& data) {
    platform::Command c;
    c.program = (testing::source_dir() / "node_modules/.bin/azurite").string();
    c.args = {"--silent",    "--skipApiVersionCheck",
              "--location",  data.string(),
              "--blobHost",  "127.0.0.1",
              "--blobPort",  "10000",
              "--queueHost", "127.0.0.1",
              "--queuePort", "10001",
              "--tableHost", "127.0.0.1",
              "--tablePort", "10002"};
    c.pipe_stdout = c.pipe_stderr = false;
    c.stdin_null = true;
    auto child = platform::spawn(c);
    if (!child) throw std::runtime_error("azurite: " + child.error());
    child_ = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!tcp_reachable("127.0.0.1:10000", 300ms) || !tcp_reachable("127.0.0.1:10001", 300ms) ||
           !tcp_reachable("127.0.0.1:10002", 300ms)) {
      if (std::chrono::steady_clock::now() > deadline || child_.try_wait())
        throw std::runtime_error("azurite did not listen on 10000–10002");
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  platform::Child child_;
};

// Listeners that answer on the three storage ports, as far as a TCP probe can tell.
struct StorageStandIn {
  Listener blob{"127.0.0.1", 10000};
  Listener queue{"127.0.0.1", 10001};
  Listener table{"127.0.0.1", 10002};
};

const std::string kCommitted =
    "{\n  \"serviceProviderConnections\": {\n    \"orders\": {\n      \"parameterValues\": {\n        \"url\": "
    "\"@{appsetting('Orders_url')}\"\n      }\n    }\n  }\n}\n";

class FuncHostPorts : public ::testing::Test {
 protected:
  // Held before SetUp looks at the ports: other test runs on this machine use them too,
  // unless this test has a network namespace of its own.
  testing::MachineLock storage_lock_{"ports-10000"};
  testing::MachineLock host_lock_{"ports-7071"};

  void SetUp() override {
    ASSERT_TRUE(all_closed()) << "something else holds 10000–10002 or 7071";
    for (const char* d : {"npm/bin", "home", "tmp"}) fs::create_directories(tmp / d);
    Json wfs = Json::array();
    for (const char* n : {"orders", "reports"})
      wfs.push_back(
          {{"name", n}, {"health", {{"state", "Healthy"}}}, {"triggers", {{"manual", {{"type", "Request"}}}}}});
    write_file(tmp / "scenario.json", Json{{"workflows", wfs}}.dump());
    set_management_api_base(std::string(MANAGEMENT_API_BASE));

    write_file(ws / "host.json", R"({"version":"2.0"})");
    write_file(ws / "local.settings.json",
               R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
    write_file(ws / "connections.json", kCommitted);
    for (const char* n : {"orders", "invoices", "reports"})
      write_file(ws / n / "workflow.json", testing::workflow_json());

    h.slot = std::make_shared<ManagedProcess>();
    h.storage_status.set(ServiceStatus::Running);
    h.spawn = testing::spawner_on(ctx, active);
    h.readiness = {120s, 250ms};
  }
  void TearDown() override { (void)stop_managed_process(*h.slot); }
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return testing::run_until(ctx, done, limit);
  }
  bool logged(const std::string& text) { return testing::has_line(h.logs, text); }
  // Shown when a test fails, to tell what the launch wrote.
  std::string console() {
    std::string out;
    for (const auto& e : h.logs.peek()) out += std::to_string(static_cast<int>(e.level)) + " " + e.text + "\n";
    return out;
  }
  // The starts the fake func recorded.
  std::vector<Json> func_starts() {
    std::vector<Json> out;
    if (!fs::exists(tmp / "func-starts.jsonl")) return out;
    std::string text = testing::read_file(tmp / "func-starts.jsonl");
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto nl = text.find('\n', pos);
      out.push_back(Json::parse(text.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return out;
  }
  static std::string give_up(const std::string& ports) {
    return "⚠ Azurite port(s) " + ports + " not responding — click Stop then Start on Azurite to restart it.";
  }

  TempDir tmp;
  TempDir ws;
  testing::ScopedEnv home{"HOME", (tmp / "home").string()};
  testing::ScopedEnv npm{"NPM_CONFIG_PREFIX", (tmp / "npm").string()};
  testing::ScopedEnv temp{"TMPDIR", (tmp / "tmp").string()};
  testing::ScopedEnv path{"PATH", fs::absolute(testing::peer("fake-func")).string() + ":/usr/bin:/bin"};
  testing::ScopedEnv record{"FAKE_FUNC_RECORD", (tmp / "func-starts.jsonl").string()};
  testing::ScopedEnv scenario{"FAKE_FUNC_SCENARIO", (tmp / "scenario.json").string()};
  boost::asio::io_context ctx;
  std::shared_ptr<int> active = std::make_shared<int>(0);
  FuncHostHandles h;
};

TEST_F(FuncHostPorts, StartsWithTheStorageEmulatorAndStops) {
  Azurite azurite(tmp / "azurite-data");
  start_func(h, ws.path());
  const std::string loaded = "Loaded 2 workflow(s) — ⚠ 1 local workflow(s) not registered";
  ASSERT_TRUE(run_until([&] { return h.workflows.peek().size() == 2; })) << console();
  ASSERT_TRUE(run_until([&] { return logged("[2026-01-01T10:00:01.010Z] Job host started"); }));
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Running);
  EXPECT_EQ(h.workflows.peek()[0].name, "orders");
  EXPECT_EQ(h.workflows.peek()[1].name, "reports");

  // The launch's own lines, in order, among the host's output.
  const Lines launch = {
      {"  ✅ Created missing package.json", LogLevel::Success},
      {"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info},
      {"  ✅ Fixed ARM template syntax in connections.json", LogLevel::Success},
      {"$ cd " + ws.path().string() + " && func start", LogLevel::Info},
      {std::string(kFuncLaunched), LogLevel::Success},
      {loaded, LogLevel::Warning},
      {"⚠ 'invoices' not registered by func — a connection likely failed to initialise. Open Connections and check for "
       "missing or unreachable endpoints, then restart func.",
       LogLevel::Warning},
  };
  Lines seen;
  for (const auto& line : testing::lines_of(h.logs))
    if (std::find(launch.begin(), launch.end(), line) != launch.end()) seen.push_back(line);
  EXPECT_EQ(seen, launch);
  EXPECT_FALSE(logged(std::string(kFuncWaitingForStorage)));
  // The host's output, classified: noise dropped, the install hint once for two lines.
  EXPECT_EQ(testing::count_line(
                h.logs, "❌ The Core Tools install is incomplete — `func` is on PATH but the CLI it downloads at "
                        "install time is missing. Reinstall with: npm install -g azure-functions-core-tools@4"),
            1u);
  EXPECT_TRUE(logged("[2026-01-01T10:00:00.450Z] Error extracting zip file (second notice)"));
  EXPECT_TRUE(logged("[2026-01-01T10:00:01.000Z] Host started (812ms)"));
  EXPECT_FALSE(logged("[2026-01-01T10:00:00.350Z] warn: Host unavailable after check. Retrying."));
  EXPECT_FALSE(logged("Azure Functions Core Tools"));

  const auto starts = func_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"], Json::array({"start"}));
  EXPECT_EQ(starts[0]["cwd"], ws.path().string());
  EXPECT_EQ(starts[0]["LC_ALL"], "C");
  EXPECT_EQ(starts[0]["LANG"], "C");
  EXPECT_NE(testing::read_file(ws / "connections.json"), kCommitted);  // patched while it runs

  stop_func(h, ws.path());
  const auto& log = h.logs.peek();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].text, "func start stopped.");
  EXPECT_EQ(log.back().text, std::string(kConnectionsRestored));
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  EXPECT_TRUE(testing::ends_within(starts[0]["pid"].get<std::uint32_t>(), 10s));
  EXPECT_FALSE(tcp_reachable("127.0.0.1:7071", 300ms));
  EXPECT_EQ(testing::read_file(ws / "connections.json"), kCommitted);
  // The output ends with the host, and the classifier with it.
  EXPECT_TRUE(run_until([&] { return *active == 0; }));
}

TEST_F(FuncHostPorts, NoStorageGivesUpAfterTheWait) {
  const auto started = std::chrono::steady_clock::now();
  start_func(h, ws.path());
  bool foreign = false;
  ASSERT_TRUE(run_until([&] {
    foreign = foreign || storage_port_open({"127.0.0.1:10000", "127.0.0.1:10001", "127.0.0.1:10002"});
    return *active == 0;
  }));
  if (foreign) GTEST_SKIP() << "another checkout's tests took a storage port meanwhile";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);  // six pauses of 500 ms
  const auto lines = testing::lines_of(h.logs);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            (std::pair<std::string, LogLevel>{std::string(kFuncWaitingForStorage), LogLevel::Info}));
  EXPECT_EQ(lines.back(), (std::pair<std::string, LogLevel>{give_up("10000, 10001, 10002"), LogLevel::Error}));
  EXPECT_EQ(testing::count_line(h.logs, std::string(kFuncWaitingForStorage)), 1u);
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  EXPECT_TRUE(func_starts().empty());
  // The preparation stays; the stop puts connections.json back.
  EXPECT_NE(testing::read_file(ws / "connections.json"), kCommitted);
  stop_func(h, ws.path());
  EXPECT_EQ(testing::read_file(ws / "connections.json"), kCommitted);
}

TEST_F(FuncHostPorts, GiveUpNamesOnlyThePortsStillClosed) {
  Listener blob("127.0.0.1", 10000);
  start_func(h, ws.path());
  bool foreign = false;
  ASSERT_TRUE(run_until([&] {
    foreign = foreign || storage_port_open({"127.0.0.1:10001", "127.0.0.1:10002"});
    return *active == 0;
  }));
  if (foreign) GTEST_SKIP() << "another checkout's tests took a storage port meanwhile";
  EXPECT_TRUE(logged(give_up("10001, 10002")));
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
}

TEST_F(FuncHostPorts, ALeftoverHostOn7071IsEndedASecondStartRefusedAndStopped) {
  StorageStandIn storage;
  // A Functions host of this user that no slot knows, from an earlier run.
  platform::Command leftover_cmd;
  leftover_cmd.program = "func";
  leftover_cmd.args = {"start"};
  leftover_cmd.working_dir = ws.path();
  leftover_cmd.pipe_stdout = leftover_cmd.pipe_stderr = false;
  leftover_cmd.stdin_null = true;
  auto leftover = platform::spawn(leftover_cmd);
  ASSERT_TRUE(leftover) << leftover.error();
  ASSERT_TRUE(run_until([&] { return tcp_reachable("127.0.0.1:7071", 300ms); }, 30s));
  const auto leftover_pid = static_cast<std::uint32_t>(leftover->pid());
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return h.workflows.peek().size() == 2; })) << console();
  EXPECT_TRUE(testing::ends_within(leftover_pid, 10s));  // ended before the host started
  ASSERT_EQ(func_starts().size(), 2u);
  const auto host_pid = func_starts()[1]["pid"].get<std::uint32_t>();
  EXPECT_NE(host_pid, leftover_pid);

  // A second start while the host runs changes nothing.
  const auto before = h.logs.peek().size();
  start_func(h, ws.path());
  EXPECT_EQ(h.logs.peek().size(), before + 1);
  EXPECT_EQ(h.logs.peek().back().text, std::string(kFuncAlreadyRunning));
  EXPECT_TRUE(platform::process_alive(host_pid));
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Running);
  EXPECT_EQ(func_starts().size(), 2u);

  stop_func(h, ws.path());
  EXPECT_TRUE(testing::ends_within(host_pid, 10s));
  // A start after the stop runs a new host.
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return func_starts().size() == 3 && h.host_status.peek() == ServiceStatus::Running; }));
  stop_func(h, ws.path());
}

TEST_F(FuncHostPorts, AForeignListenerOn7071IsNamedAndLeftRunning) {
  StorageStandIn storage;
  // A plain socket program, no Functions host, and none of our children either.
  platform::Command c;
  c.program = "python3";
  c.args = {"-c", "import socket,time\n"
                  "s = socket.socket()\n"
                  "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                  "s.bind(('127.0.0.1', 7071))\n"
                  "s.listen()\n"
                  "print('listening', flush=True)\n"
                  "time.sleep(600)\n"};
  c.outlives_program = true;
  auto stranger = platform::spawn(c);
  ASSERT_TRUE(stranger) << stranger.error();
  auto announced = stranger->take_stdout();
  ASSERT_EQ(testing::read_first_line(announced), "listening");
  const auto pid = static_cast<std::uint32_t>(stranger->pid());
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return *active == 0; })) << console();
  const auto& last = h.logs.peek().back();
  EXPECT_EQ(last.level, LogLevel::Error);
  EXPECT_TRUE(last.text.starts_with("⚠ Port 7071 is held by process " + std::to_string(pid) + " (")) << last.text;
  EXPECT_NE(last.text.find("python3"), std::string::npos) << last.text;
  EXPECT_TRUE(last.text.ends_with("which is not a Functions host of this user — func start not launched."))
      << last.text;
  EXPECT_TRUE(platform::process_alive(pid));
  EXPECT_TRUE(func_starts().empty());
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  stop_func(h, ws.path());
  EXPECT_TRUE(platform::process_alive(pid));
  stranger->kill_group();
  stranger->wait();
}

TEST_F(FuncHostPorts, SpawnFailureIsReportedWithTheReinstallHint) {
  StorageStandIn storage;
  start_func(h, ws.path());              // `func` is found here…
  ::setenv("PATH", "/usr/bin:/bin", 1);  // …and gone by the time the launch starts it
  ASSERT_TRUE(run_until([&] { return *active == 0; }));
  EXPECT_EQ(h.logs.peek().back().text,
            "func start error: Failed to spawn 'func': No such file or directory — reinstall it with: npm install -g "
            "azure-functions-core-tools@4");
  EXPECT_EQ(h.logs.peek().back().level, LogLevel::Error);
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  EXPECT_FALSE(h.slot->child.has_value());
}

TEST_F(FuncHostPorts, HostThatEndsByItselfIsShownStoppedAndFreesItsSlot) {
  StorageStandIn storage;
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return h.workflows.peek().size() == 2; }));
  const auto pid = func_starts().at(0)["pid"].get<std::uint32_t>();
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  // Its output ends with it, and so does the classifier; the watcher shows it stopped.
  ASSERT_TRUE(run_until([&] { return *active == 0; }));
  ASSERT_TRUE(run_until([&] { return h.host_status.peek() == ServiceStatus::Stopped; })) << console();
  EXPECT_TRUE(std::any_of(h.logs.peek().begin(), h.logs.peek().end(), [](const auto& e) {
    return e.text.find("ended by itself") != std::string::npos;
  })) << console();
  ASSERT_TRUE(testing::ends_within(pid, 10s));
  // The slot is free: a start runs a new host rather than saying it already runs.
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] {
    return func_starts().size() == 2 && *active > 0 && tcp_reachable("127.0.0.1:7071", 300ms);
  })) << console();
  EXPECT_FALSE(logged(std::string(kFuncAlreadyRunning)));
  stop_func(h, ws.path());
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
}

TEST_F(FuncHostPorts, StopDuringTheStorageWaitCancelsTheLaunch) {
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return logged(std::string(kFuncWaitingForStorage)); }));
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Starting);
  stop_func(h, ws.path());
  EXPECT_EQ(testing::read_file(ws / "connections.json"), kCommitted);
  // Storage comes up now: a launch still going would start the host.
  StorageStandIn storage;
  ASSERT_TRUE(run_until([&] { return *active == 0; }));
  EXPECT_FALSE(logged("$ cd " + ws.path().string() + " && func start"));
  EXPECT_FALSE(logged(give_up("10000, 10001, 10002")));
  EXPECT_TRUE(func_starts().empty());
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(testing::read_file(ws / "connections.json"), kCommitted);
  // And a new start goes ahead.
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return h.host_status.peek() == ServiceStatus::Running; }));
  stop_func(h, ws.path());
}

// A restart while the launch waits for storage: the old launch is over for good, the new
// host runs on the prepared file, and the stop puts the committed one back.
TEST_F(FuncHostPorts, RestartDuringTheStorageWaitKeepsThePreparedFileForTheNewHost) {
  start_func(h, ws.path());
  ASSERT_TRUE(run_until([&] { return logged(std::string(kFuncWaitingForStorage)); }));
  const std::string prepared = testing::read_file(ws / "connections.json");
  ASSERT_NE(prepared, kCommitted);
  stop_func(h, ws.path());
  EXPECT_EQ(testing::read_file(ws / "connections.json"), kCommitted);
  start_func(h, ws.path());  // the restart
  ASSERT_TRUE(run_until([&] { return testing::count_line(h.logs, std::string(kFuncWaitingForStorage)) == 2; }))
      << console();
  StorageStandIn storage;
  ASSERT_TRUE(run_until([&] { return h.workflows.peek().size() == 2; })) << console();
  // Time enough for the first launch to wake from its pause, had it been still going.
  run_until([] { return false; }, 2s);
  EXPECT_EQ(func_starts().size(), 1u);
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Running);
  EXPECT_EQ(testing::read_file(ws / "connections.json"), prepared);
  EXPECT_EQ(testing::count_line(h.logs, std::string(kConnectionsRestored)), 1u);
  stop_func(h, ws.path());
  EXPECT_EQ(testing::read_file(ws / "connections.json"), kCommitted);
}

// A scenario run's host restart: the host stops, starts again through the fake func and
// the restart waits through "not running" answers for the workflow list.
TEST_F(FuncHostPorts, RestartOfARunWaitsForTheWorkflowsAndNamesAnUnreachableHost) {
  Json scenario = Json::parse(testing::read_file(tmp / "scenario.json"));
  scenario["routes"] = Json::array({{{"method", "GET"},
                                     {"path", "/workflows"},
                                     {"status", 503},
                                     {"body", "Function host is not running."},
                                     {"times", 2}}});
  write_file(tmp / "scenario.json", scenario.dump());
  auto restart = [&](FuncRestartTiming timing) {
    std::optional<StepOutcome> result;
    auto task = [&]() -> rt::awaitable<void> { result = co_await restart_func_and_wait(h, ws.path(), timing); };
    boost::asio::co_spawn(ctx, task, boost::asio::detached);
    EXPECT_TRUE(run_until([&] { return result.has_value(); }, 120s)) << console();
    return result.value_or(StepOutcome(std::unexpect, "no result"));
  };
  {
    Azurite azurite(tmp / "azurite-data");
    auto r = restart(FuncRestartTiming{.tries = 60, .pause = 500ms, .try_limit = 5000ms});
    EXPECT_EQ(r.value_or(r.error()), "func restarted — 2 workflow(s) registered") << console();
    EXPECT_EQ(func_starts().size(), 1u);
    stop_func(h, ws.path());
  }
  ASSERT_TRUE(own_listeners_close_within(30s));
  h.storage_status.set(ServiceStatus::Stopped);
  auto r = restart(FuncRestartTiming{.tries = 2, .pause = 100ms, .try_limit = 5000ms});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("func restarted but its workflows never came back: Cannot reach func start: "))
      << r.error();
  EXPECT_TRUE(logged(std::string(kFuncStartAzuriteFirst)));
  // The restarted host may still be running (its workflows never came back): once it is
  // stopped, no task of the restart is left behind.
  stop_func(h, ws.path());
  EXPECT_TRUE(run_until([&] { return *active == 0; }));
}

}  // namespace
}  // namespace corvane
