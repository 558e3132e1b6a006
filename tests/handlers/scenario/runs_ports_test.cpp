// Scenario runs that need the fixed ports: the services the pre-checks probe (bare
// listeners stand in, a TCP probe can't tell), and the emulator restart of a new queue
// through the fake `docker` with the AMQP test broker on 5672.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <fstream>

#include "handlers/scenario/scenario_runs.h"
#include "services/scenario/service_probe.h"
#include "services/servicebus/sb_testing.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// A parse error is thrown with the parser's message, so a typo in a test's JSON ends that test
// here and can't be mistaken for a failed run.
Scenario scenario_of(const std::string& json) {
  auto s = parse_scenario_text(json);
  if (!s) throw std::runtime_error("bad scenario in test: " + s.error());
  return std::move(*s);
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ScenarioRunPorts, AnExpectationNoWorkflowCanMeetIsOneRowBeforeAnyStep) {
  // Both locks come before the probes and the listeners, and are released after the listeners are
  // gone, since locals are destroyed in reverse order. Another test that takes the same lock
  // therefore never meets these ports half in use.
  testing::MachineLock storage{"ports-10000"};
  testing::MachineLock host{"ports-7071"};
  // Probed before the test opens its own listeners; afterwards a stranger on the port could no
  // longer be told from them.
  ASSERT_FALSE(tcp_reachable("127.0.0.1:10002")) << "something else holds 10002";
  ASSERT_FALSE(tcp_reachable("127.0.0.1:7071")) << "something else holds 7071";
  testing::Listener table{"127.0.0.1", 10002};
  testing::Listener func{"127.0.0.1", 7071};
  TempDir ws;
  // The workflow's single action is Compose, so an expectation on "Nope" can be refuted from the
  // definition alone, without a run.
  testing::write_file(
      ws.path() / "orders" / "workflow.json",
      R"({"definition":{"triggers":{"manual":{"type":"Request"}},"actions":{"Compose":{"type":"Compose"}}}})");
  ScenarioRunEnv env;
  env.context.root = ws.path();
  env.workspace = ws.path().string();
  env.emulator.slot = std::make_shared<ManagedProcess>();
  Scenario s = scenario_of(R"({"name":"never","steps":[
    {"action":"sleep","ms":1},
    {"action":"expect_action","workflow":"orders","action_name":"Nope"}]})");
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, run_scenario(s, env), boost::asio::use_future);
  io.run();
  auto rows = done.get();
  ASSERT_TRUE(rows);
  // Two steps but one row: the sleep ahead of the expectation left none, which shows that the
  // assertions are checked before the first step starts.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].index, 0u);
  EXPECT_EQ((*rows)[0].summary, "validate scenario assertions");
  EXPECT_EQ((*rows)[0].status, StepStatus::Failed);
  EXPECT_EQ((*rows)[0].message, "1 assertion(s) can never pass:\n  - workflow 'orders' has no action named 'Nope'");
}

TEST(ScenarioRunPorts, ANewQueueRestartsTheEmulatorAndTheRunGoesOnOnceTheBrokerAnswers) {
  testing::MachineLock amqp{"ports-5672"};
  ASSERT_FALSE(tcp_reachable("127.0.0.1:5672")) << "something else holds 5672";
  TempDir dir;
  fs::create_directories(dir.path() / "tmp");
  ScopedEnv tmp{"TMPDIR", (dir.path() / "tmp").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  const fs::path record = dir.path() / "docker-calls.txt";
  ScopedEnv docker_record{"FAKE_DOCKER_RECORD", record.string()};
  // The first tool folder searched for docker.
  fs::create_directories(dir.path() / "npm" / "bin");
  fs::copy_file(testing::peer("fake-docker/docker"), dir.path() / "npm" / "bin" / "docker");
  ScopedEnv npm{"NPM_CONFIG_PREFIX", (dir.path() / "npm").string()};
  ScopedEnv no_daemon_setting{"FAKE_DOCKER_DAEMON", std::nullopt};
  // Written after XDG_DATA_HOME is set, because the emulator folder lies under that data folder.
  // The queue list is empty, which makes "fresh" a new queue and forces the restart.
  testing::write_file(sb_emulator_dir() / "Config.json", sb_config_text({}));

  platform::Command c;
  c.program = "/usr/bin/python3";
  c.args = {testing::peer("amqp_broker.py").string(), "--queues", "fresh", "--port", "5672"};
  c.pipe_stderr = false;
  auto broker = platform::spawn(c);
  ASSERT_TRUE(broker) << broker.error();
  auto out = broker->take_stdout();
  // The broker's first line is its port. Reading it holds the test back until the broker has got
  // that far, before the scenario needs it.
  ASSERT_EQ(testing::read_first_line(out), "5672");

  TempDir ws;
  boost::asio::io_context io;
  ScenarioRunEnv env;
  env.context.root = ws.path();
  env.workspace = ws.path().string();
  env.emulator.slot = std::make_shared<ManagedProcess>();
  // The emulator's work has to run on the context that run_until drives below.
  env.emulator.executor = io.get_executor();
  env.broker_wait = {30s, 200ms};
  Scenario s =
      scenario_of(R"({"name":"fresh","steps":[{"action":"create_queue","queue":"fresh"},{"action":"sleep","ms":1}]})");
  auto done = boost::asio::co_spawn(io, run_scenario(s, env), boost::asio::use_future);
  // The 120 s cap leaves room for the 30 s broker wait as well as the two compose calls.
  testing::run_until(
      io, [&] { return done.wait_for(0s) == std::future_status::ready; }, 120s);
  auto rows = done.get();
  ASSERT_TRUE(rows) << (env.status.peek() ? env.status.peek()->text : "");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].status, StepStatus::Ok) << (*rows)[0].message;
  // compose down, then up, in that order.
  auto calls = lines_of(record);
  // -1 means not seen. `down` keeps its first match and `up` its last, so calls of compose down,
  // then compose up, give 0 and 1.
  long down = -1, up = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].starts_with("compose") && calls[i].find(" down") != std::string::npos && down < 0) down = long(i);
    if (calls[i].starts_with("compose") && calls[i].ends_with(" up")) up = long(i);
  }
  std::string console;
  for (const auto& e : env.emulator.log.peek()) console += e.text + "\n";
  EXPECT_GE(down, 0) << ::testing::PrintToString(calls) << console;
  // With `down` at 0 or more, this also fails when no `up` was recorded, as -1 is not greater.
  EXPECT_GT(up, down) << ::testing::PrintToString(calls);
  (void)stop_managed_process(*env.emulator.slot);
}

}  // namespace
}  // namespace corvane
