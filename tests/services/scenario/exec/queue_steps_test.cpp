/*
 * Runs the queue steps against a local AMQP broker process and, for create_queue, against an
 * emulator configuration file in a temporary folder. Broker starts the Python peer and learns its
 * port from the first line it prints; the context then carries that port to the steps. In the
 * broker test the messages stay in the queue from step to step, so each expected count depends on
 * the steps before it.
 */
#include <gtest/gtest.h>

#include "exec_support.h"
#include "platform/process.h"
#include "services/servicebus/sb_testing.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::run_step;
using testing::shown;
using testing::TempDir;

// tests/peers/amqp_broker.py with the given queues on a free port.
struct Broker {
  platform::Child child;
  std::uint16_t port = 0;
  explicit Broker(const std::string& queues) {
    platform::Command c;
    c.program = "/usr/bin/python3";
    c.args = {testing::peer("amqp_broker.py").string(), "--queues", queues};
    c.pipe_stderr = false;
    auto r = platform::spawn(c);
    if (!r) throw std::runtime_error(r.error());
    child = std::move(*r);
    auto out = child.take_stdout();
    // Waiting for this line keeps the steps from connecting too early. An empty one means that the
    // broker gave no port, and the constructor throws.
    auto line = testing::read_first_line(out);
    if (line.empty()) throw std::runtime_error("the AMQP test broker did not start");
    port = static_cast<std::uint16_t>(std::stoi(line));
  }
};

TEST(QueueSteps, SendWaitExpectDrainAgainstTheBroker) {
  Broker broker("orders");
  ScenarioContext env;
  env.amqp_port = broker.port;
  ScenarioRunState st;
  auto run = [&](const std::string& json) { return shown(run_step(json, env, st)); };

  // The body {"order":{"id":42}} is 19 bytes long once unescaped. No content type is given, so the
  // message is sent as JSON.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(run(R"({"action":"send_message","queue":"orders","body":"{\"order\":{\"id\":42}}"})"),
              "ok: sent 19 bytes to 'orders' as application/json");
  // The number 42 in the body matches the text "42" in the step.
  EXPECT_EQ(
      run(R"({"action":"wait_for_message","queue":"orders","path":"order.id","expected":"42","min_count":3,"timeout_ms":10000})"),
      "ok: 3/3 messages with order.id = 42 (expected >= 3)");
  // Values are compared as text, so "042" does not equal 42. The total of 3 also shows that the
  // wait before took nothing off the queue.
  EXPECT_EQ(run(R"({"action":"expect","queue":"orders","path":"order.id","expected":"042","min_count":1})"),
            "error: 0/3 messages with order.id = 042 (expected >= 1)");
  // Without a path there is nothing to compare, and each message counts.
  EXPECT_EQ(run(R"({"action":"expect","queue":"orders","expected":"","min_count":3})"),
            "ok: 3/3 messages (expected >= 3)");
  EXPECT_EQ(run(R"({"action":"drain_queue","queue":"orders"})"), "ok: drained 3 message(s) from 'orders'");
  // The minimum is 1 when the step gives none, so a drained queue fails.
  EXPECT_EQ(run(R"({"action":"expect","queue":"orders","expected":""})"), "error: 0/0 messages (expected >= 1)");
  EXPECT_EQ(run(R"({"action":"send_message","queue":"orders","body":"","content_type":"text/plain"})"),
            "ok: sent 0 bytes to 'orders' as text/plain");
  // A minimum of 0 passes on the single check that a zero time-out allows, and the message still
  // reports the one that is there.
  EXPECT_EQ(run(R"({"action":"wait_for_message","queue":"orders","min_count":0,"timeout_ms":0})"),
            "ok: 1/1 messages (expected >= 0)");
}

TEST(QueueSteps, RefusedQueueFailsAtOnceNotAtTheTimeOut) {
  Broker broker("orders");
  ScenarioContext env;
  env.amqp_port = broker.port;
  ScenarioRunState st;
  // A time-out this long would outlast the test's own limit: the error must end it.
  auto r = run_step(R"({"action":"wait_for_message","queue":"nosuch","timeout_ms":3600000})", env, st);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().starts_with("timed out")) << r.error();
  // The error must name the queue; the rest of its wording is left open.
  EXPECT_NE(r.error().find("nosuch"), std::string::npos) << r.error();
}

TEST(QueueSteps, CreateQueueWritesTheEmulatorConfiguration) {
  TempDir tmp;
  // The folder is declared before both overrides, so it still exists when they are undone.
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // The emulator's folder is in the private data folder: the test's own, not the user's.
  testing::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  ScenarioContext env;
  ScenarioRunState st;
  auto run = [&](const std::string& json) { return shown(run_step(json, env, st)); };
  // No configuration has been written yet, and the step reports that instead of creating one.
  auto missing = run(R"({"action":"create_queue","queue":"orders"})");
  EXPECT_TRUE(missing.starts_with("error: Could not read config.json: ")) << missing;

  // Starts from a configuration without added queues, written where the step looks for it.
  testing::write_file(sb_emulator_config_file(), sb_config_text({}));
  EXPECT_EQ(run(R"({"action":"create_queue","queue":"orders"})"),
            "ok: 'orders' written to Config.json — needs an emulator restart to exist");
  const std::string after = testing::read_file(sb_emulator_config_file());
  EXPECT_EQ(run(R"({"action":"create_queue","queue":"orders"})"), "ok: queue 'orders' already in Config.json");
  // Asking for a queue that is already listed must leave the file as it was, byte for byte.
  EXPECT_EQ(testing::read_file(sb_emulator_config_file()), after);
  auto bad = run(R"({"action":"create_queue","queue":"-bad"})");
  EXPECT_TRUE(bad.starts_with("error: Invalid queue name '-bad'")) << bad;
}

}  // namespace
}  // namespace corvane
